#include "search/search.h"

#include <cmath>

namespace Torvane {

namespace Search {

LimitsType Limits;
int Reductions[256];

// Placeholder until the thread pool lands: the reduction table for one thread.
void init() {
  Reductions[0] = 0;
  for (int i = 1; i < 256; ++i) Reductions[i] = int(21.9 * std::log(i));
}

// Placeholder until the thread pool and the table land.
void clear() {}

Value to_tt_value(Value v, int ply) {
  return v >= ValueTbWinInMaxPly ? v + ply : v <= ValueTbLossInMaxPly ? v - ply : v;
}

Value from_tt_value(Value v, int ply, int r50) {
  if (v == ValueNone) return ValueNone;
  if (v >= ValueTbWinInMaxPly) {
    if (v >= ValueMateInMaxPly && ValueMate - v > 99 - r50) return ValueMateInMaxPly - 1;
    return v - ply;
  }
  if (v <= ValueTbLossInMaxPly) {
    if (v <= ValueMatedInMaxPly && ValueMate + v > 99 - r50) return -ValueMateInMaxPly + 1;
    return v + ply;
  }
  return v;
}

bool RootMove::extract_ponder_from_tt(Position&) { return pv.size() > 1; }

}  // namespace Search

namespace UCI {

std::string pv(const Position&, Depth, Value, Value) { return std::string(); }

}  // namespace UCI
}  // namespace Torvane
