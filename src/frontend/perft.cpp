/*
 * Plays each legal root move in turn and lets perft count the leaves below it.
 */
#include "frontend/perft.h"

#include <iostream>

#include "board/movegen.h"
#include "board/position.h"
#include "frontend/notation.h"
#include "util/misc.h"

namespace Torvane::UCI {

std::uint64_t perft_divide(Position& pos, int depth, const std::atomic<bool>* abort) {
  const auto aborted = [abort] { return abort && abort->load(std::memory_order_relaxed); };
  StateInfo st;
  std::uint64_t nodes = 0;

  for (const auto& m : MoveList<Legal>(pos)) {
    if (aborted()) break;
    // At depth 1 the root move is itself the leaf, so it counts as 1 without being played.
    std::uint64_t cnt = 1;
    if (depth > 1) {
      pos.do_move(m, st, pos.gives_check(m));
      cnt = perft(pos, depth - 1, abort);
      pos.undo_move(m);
    }
    // The sum also takes a count cut short, so after an abort the returned value can exceed the
    // printed counts.
    nodes += cnt;
    // A count cut short is no answer.
    if (!aborted()) sync_cout << move(m, pos.is_chess960()) << ": " << cnt << sync_endl;
  }

  if (abort && abort->load())
    sync_cout << "info string perft stopped" << sync_endl;
  else
    sync_cout << "\nNodes searched: " << nodes << "\n" << sync_endl;
  return nodes;
}

}  // namespace Torvane::UCI
