// Root probing: before a search the root moves are ranked by the tablebases,
// winning moves by how safely they win under the fifty-move rule, and each
// gets the score shown in the "info" lines.

#include <algorithm>

#include "board/movegen.h"
#include "board/position.h"
#include "tablebase/tbprobe.h"

namespace Torvane {
namespace Tablebases {

int Cardinality = 0;
bool RootInTB = false;
bool UseRule50 = true;

namespace {

constexpr int WDL_to_rank[] = {-1000, -899, 0, 899, 1000};
constexpr Value WDL_to_value[] = {-ValueDecisive, -2, 0, 2, ValueDecisive};

// DTZ of a move that zeroes the counter, by the WDL value after it.
int dtz_after_zeroing(int wdl) {
  return wdl == WDLWin ? 1 : wdl == WDLCursedWin ? 101 : wdl == WDLBlessedLoss ? -101 : wdl == WDLLoss ? -1 : 0;
}

// The root repeated an earlier position since the last irreversible move.
bool root_repeated(const Position& pos) {
  const StateInfo* st = pos.state();
  int end = std::min(st->halfmoveClock, st->pliesSinceNull);
  for (; end >= 4 && st; --end, st = st->previous)
    if (st->repetition) return true;
  return false;
}

}  // namespace

bool root_probe(Position& pos, RankedMoves& rootMoves) {
  ProbeState result = OK;
  StateInfo st;

  const int cnt50 = pos.state()->halfmoveClock;
  const bool rep = root_repeated(pos);
  const int bound = UseRule50 ? 900 : 1;
  const Color us = pos.side_to_move();

  for (RankedMove& m : rootMoves) {
    pos.do_move(m.move, st);

    int dtz;
    if (pos.state()->halfmoveClock == 0) {
      // A capture or pawn move: the WDL value alone gives the distance.
      dtz = dtz_after_zeroing(-probe_wdl(pos, &result));
    } else if (pos.is_draw(1)) {
      dtz = 0;  // drawn by repetition or the fifty-move rule: nothing to probe
    } else {
      int d = -probe_dtz(pos, &result);
      dtz = d > 0 ? d + 1 : d < 0 ? d - 1 : 0;
    }

    // A move that mates at once beats every other win.
    if (dtz == 2 && pos.checkers() && MoveList<Legal>(pos).size() == 0) dtz = 1;

    pos.undo_move(m.move);

    if (result == FAIL) return false;

    // Wins that can be forced before the fifty-move limit rank equally (unless
    // the root repeats); slower wins and losses rank by their distance.
    int r = dtz > 0   ? (dtz + cnt50 <= 99 && !rep ? 1000 : 1000 - (dtz + cnt50))
            : dtz < 0 ? (-dtz * 2 + cnt50 < 100 ? -1000 : -1000 + (-dtz + cnt50))
                      : 0;
    m.tbRank = r;

    // Sure wins and losses score like a big material edge; ranks inside the
    // fifty-move bound become small scores near a draw.
    m.tbScore = r >= bound  ? 20800 - 208 * pos.count<ALL_PIECES>(~us)
                : r > 0     ? (std::max(r, 803) * 208 - 166400) / 200
                : r == 0    ? 0
                : r > -bound ? (std::min(r, -803) * 208 + 166400) / 200
                             : 208 * pos.count<ALL_PIECES>(us) - 20800;
  }
  return true;
}

bool root_probe_wdl(Position& pos, RankedMoves& rootMoves) {
  ProbeState result = OK;
  StateInfo st;
  const bool rule50 = UseRule50;

  for (RankedMove& m : rootMoves) {
    pos.do_move(m.move, st);
    int wdl = pos.is_draw(1) ? 0 : -probe_wdl(pos, &result);
    pos.undo_move(m.move);

    if (result == FAIL) return false;

    m.tbRank = WDL_to_rank[wdl + 2];
    int w = rule50 ? wdl : wdl > 0 ? 2 : wdl < 0 ? -2 : 0;
    m.tbScore = WDL_to_value[w + 2];
  }
  return true;
}

void rank_root_moves(Position& pos, RankedMoves& rootMoves, bool rule50, int probeLimit) {
  RootInTB = false;
  UseRule50 = rule50;
  Cardinality = std::min(probeLimit, MaxCardinality);

  if (Cardinality >= pos.count<ALL_PIECES>() && !pos.can_castle(AnyCastling)) {
    RootInTB = root_probe(pos, rootMoves);
    if (!RootInTB) RootInTB = root_probe_wdl(pos, rootMoves);
  }

  if (RootInTB)
    std::stable_sort(rootMoves.begin(), rootMoves.end(),
                     [](const RankedMove& a, const RankedMove& b) { return a.tbRank > b.tbRank; });
  else
    for (RankedMove& m : rootMoves) m.tbRank = 0;
}

}  // namespace Tablebases
}  // namespace Torvane
