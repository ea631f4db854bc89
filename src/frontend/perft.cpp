#include "frontend/perft.h"

#include <iostream>

#include "board/movegen.h"
#include "board/position.h"
#include "frontend/misc.h"
#include "frontend/notation.h"

namespace Torvane::UCI {

std::uint64_t perft_divide(Position& pos, int depth) {
  StateInfo st;
  std::uint64_t nodes = 0;

  for (const auto& m : MoveList<Legal>(pos)) {
    std::uint64_t cnt = 1;
    if (depth > 1) {
      pos.do_move(m, st, pos.gives_check(m));
      cnt = perft(pos, depth - 1);
      pos.undo_move(m);
    }
    nodes += cnt;
    sync_cout << move(m, pos.is_chess960()) << ": " << cnt << sync_endl;
  }

  sync_cout << "\nNodes searched: " << nodes << "\n" << sync_endl;
  return nodes;
}

}  // namespace Torvane::UCI
