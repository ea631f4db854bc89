#include <iostream>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/misc.h"

using namespace Torvane;

int main(int argc, char* argv[]) {
  std::cout << engine_info() << std::endl;

  CommandLine::init(argc, argv);
  UCI::init(Options);  // registration runs no handler

  // Precomputed tables, each built from the ones before it.
  PSQT::init();
  Bitboards::init();
  Position::init();
  Bitbases::init();
  Endgames::init();

  // Threads, transposition table and search tables, then a clean search state.
  Threads.set(std::size_t(Options["Threads"]));
  Search::clear();
  UCI::load_network();  // the network named by "EvalFile" when "Use NNUE" is on

  UCI::loop(argc, argv);

  // Waits for a running search (told to stop by "quit") to print its move.
  Threads.set(0);
  return 0;
}
