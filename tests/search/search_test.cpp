#include <gtest/gtest.h>

#include "search/search.h"

using namespace Torvane;

namespace {

// Values from the node's point of view: mates and tablebase wins shift by the ply,
// everything in between is stored as it is.
TEST(TtValue, ToTtValueShiftsOnlyDecisiveScores) {
  struct Case { Value v; int ply; Value stored; };
  const Case cases[] = {
      {0, 7, 0},           {31509, 5, 31509},   {31510, 5, 31515},   {-31509, 5, -31509},
      {-31510, 5, -31515}, {31990, 10, 32000},  {-31990, 10, -32000}, {ValueDraw, 0, ValueDraw},
  };
  for (const Case& c : cases) EXPECT_EQ(Search::to_tt_value(c.v, c.ply), c.stored) << c.v << " @" << c.ply;
}

TEST(TtValue, FromTtValueUndoesTheShiftAndGuardsTheFiftyMoveLimit) {
  struct Case { Value stored; int ply; int r50; Value v; };
  const Case cases[] = {
      {ValueNone, 3, 0, ValueNone},
      {123, 3, 50, 123},
      {31515, 5, 0, 31510},     // tablebase win: never capped
      {-31515, 5, 90, -31510},
      {31995, 4, 0, 31991},     // mate in 5 from the node: reachable
      {31995, 4, 94, 31991},    // 5 plies stored, 5 left before the limit: still reachable
      {31995, 4, 95, 31754},    // only 4 left: cannot be played out before the limit
      {-31995, 4, 95, -31754},
      {-31995, 4, 94, -31991},
      {31755, 0, 0, 31754},     // 245 plies away: always beyond the limit
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::from_tt_value(c.stored, c.ply, c.r50), c.v) << c.stored << " @" << c.ply << " r50 " << c.r50;
}

TEST(TtValue, RoundTripKeepsReachableMates) {
  for (int ply = 0; ply < 40; ++ply)
    for (Value v : {mate_in(ply + 1), mated_in(ply + 2), Value(31600), Value(-31600), Value(77)})
      EXPECT_EQ(Search::from_tt_value(Search::to_tt_value(v, ply), ply, 0), v);
}

}  // namespace
