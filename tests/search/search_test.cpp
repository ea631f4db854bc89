#include <gtest/gtest.h>

#include "search/search.h"
#include "search/thread.h"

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

// The reduction table grows with the thread count: more threads, more reduction.
TEST(Reductions, FollowTheThreadCount) {
  struct Case { std::size_t threads; int expected[6]; };
  const int index[6] = {1, 2, 3, 10, 100, 255};
  const Case cases[] = {{1, {0, 15, 24, 50, 100, 121}}, {4, {0, 15, 24, 52, 104, 125}}};
  for (const Case& c : cases) {
    Threads.set(c.threads);
    EXPECT_EQ(Search::Reductions[0], 0);
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(Search::Reductions[index[k]], c.expected[k]) << c.threads << " threads, i " << index[k];
  }
  Threads.set(0);
}

TEST(Reductions, LateMoveReductionFormula) {
  Threads.set(1);
  struct Case { bool improving; Depth d; int moveCount; Value alpha, beta, rootDelta; int range; int r; };
  const Case cases[] = {
      {false, 3, 2, 0, 1, 40, 0, 1},      // Reductions[3] * Reductions[2] = 24 * 15
      {false, 10, 10, 0, 1, 40, 0, 4},    // p = 2500 > 904 and not improving: one more
      {true, 10, 10, 0, 1, 40, 0, 3},
      {true, 10, 10, 0, 1, 40, 3, 4},     // more than two range reductions: one more
      {true, 10, 10, -40, 40, 80, 0, 2},  // a window as wide as the root's reduces by one less
      {false, 20, 30, 0, 1, 40, 0, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::lmr_reduction(c.improving, c.d, c.moveCount, c.alpha, c.beta, c.rootDelta, c.range), c.r)
        << "depth " << c.d << " move " << c.moveCount;
  Threads.set(0);
}

TEST(NodeFormulas, TablebaseScores) {
  struct Case { int wdl, ply, ours, theirs; bool rule50; Value v; };
  const Case cases[] = {
      {2, 10, 2, 3, true, 20364},     // win at ply 10, the opponent owns 3 pieces
      {-2, 10, 4, 2, true, -20156},   // loss at ply 10 with 4 own pieces
      {-1, 10, 4, 2, true, -56},      // blessed loss: a draw under the fifty-move rule
      {1, 10, 4, 2, true, 0},         // cursed win
      {0, 3, 2, 2, true, 0},
      {-1, 10, 4, 2, false, -20156},  // without the rule a blessed loss is a loss
      {1, 7, 3, 2, false, 21008 - 14 - 416},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search::tb_value(c.wdl, c.ply, c.ours, c.theirs, c.rule50), c.v) << "wdl " << c.wdl;
}

TEST(NodeFormulas, FiftyMoveDampingOfTheEvaluation) {
  struct Case { Value e; int r50; bool cycle; Value v; };
  const Case cases[] = {
      {300, 0, false, 300}, {300, 50, false, 150}, {300, 50, true, 75},  {-301, 50, false, -150},
      {300, 99, false, 3},  {300, 100, false, 0},  {300, 140, true, 0},  {-7, 10, true, -5},
  };
  for (const Case& c : cases) EXPECT_EQ(Search::damped_eval(c.e, c.r50, c.cycle), c.v) << c.e << " r50 " << c.r50;
}

TEST(NodeFormulas, NullMoveDepth) {
  EXPECT_EQ(Search::null_move_depth(10, 900, 200), 0);  // 10 - 3 - 3 - 4: straight to quiescence
  EXPECT_EQ(Search::null_move_depth(12, 300, 200), 4);
  EXPECT_EQ(Search::null_move_depth(30, 5000, 0), 13);  // the eval margin counts at most 3 plies
}

}  // namespace
