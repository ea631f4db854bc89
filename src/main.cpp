#include <iostream>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "frontend/misc.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"

using namespace Torvane;

int main(int argc, char* argv[]) {
  std::cout << engine_info() << std::endl;

  CommandLine::init(argc, argv);
  UCI::init(Options);
  PSQT::init();
  Bitboards::init();
  Position::init();

  UCI::loop(argc, argv);

  return 0;
}
