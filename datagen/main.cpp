// velmora-datagen: self-play training games (see datagen/datagen.h and the README).

#include <string>
#include <vector>

#include "datagen/datagen.h"

int main(int argc, char* argv[]) {
  return Torvane::Datagen::run_datagen(std::vector<std::string>(argv + 1, argv + argc));
}
