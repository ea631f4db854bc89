// velmora-datagen: self-play training games (see train/datagen.h and the README).

#include <string>
#include <vector>

#include "train/datagen.h"

int main(int argc, char* argv[]) {
  return Torvane::Train::run_datagen(std::vector<std::string>(argv + 1, argv + argc));
}
