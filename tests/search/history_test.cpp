#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "search/history.h"
#include "search/thread.h"

using namespace Torvane;

namespace {

TEST(HistoryRule, SaturatingUpdateExamples) {
  struct Case {
    int divisor, start, bonus, expected;
  };
  const Case cases[] = {
      {ButterflyDivisor, 14365, 2000, 14365},  // at the divisor a bonus changes nothing
      {ButterflyDivisor, 0, 2000, 2000},
      {ButterflyDivisor, -14365, -2000, -14365},
      {ButterflyDivisor, 14365, -2000, 10365},  // a malus moves a saturated entry twice as far
      {ContinuationDivisor, -71, 20, -51},     // -71*20/29952 truncates to 0
      {ContinuationDivisor, -71, -20, -91},
      {CaptureDivisor, 1000, -500, 454},       // 1000 - 500 - 1000*500/10692 (= 46)
      {CaptureDivisor, -1000, 500, -454},
  };
  for (const Case& c : cases) {
    int got = 0;
    if (c.divisor == ButterflyDivisor) {
      HistoryEntry<ButterflyDivisor> e;
      e = c.start;
      e << c.bonus;
      got = e;
    } else if (c.divisor == ContinuationDivisor) {
      HistoryEntry<ContinuationDivisor> e;
      e = c.start;
      e << c.bonus;
      got = e;
    } else {
      HistoryEntry<CaptureDivisor> e;
      e = c.start;
      e << c.bonus;
      got = e;
    }
    EXPECT_EQ(got, c.expected) << "D " << c.divisor << " e " << c.start << " b " << c.bonus;
  }
}

TEST(HistoryRule, RepeatedBonusesNeverLeaveTheRange) {
  HistoryEntry<ButterflyDivisor> e;
  e = 0;
  for (int i = 0; i < 10000; ++i) {
    e << (i % 3 ? 2000 : -1500);
    ASSERT_LE(int(e), ButterflyDivisor);
    ASSERT_GE(int(e), -ButterflyDivisor);
  }
}

TEST(HistoryBonus, Values) {
  const int expected[] = {-215, 20, 267, 526, 797, 1080, 1375, 1682, 2000, 2000, 2000};
  for (int d = 0; d <= 10; ++d) EXPECT_EQ(history_bonus(d), expected[d]) << d;
  EXPECT_EQ(history_bonus(100), 2000);
}

// A thread's tables and a stack whose records point into them, as the search sets it up.
class ContinuationUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    Threads.set(1);
    th = Threads.main();
    std::memset(stack, 0, sizeof(stack));
    for (int i = 0; i < 7; ++i) stack[i].contHistory = &th->continuationHistory[0][0][NO_PIECE][SquareZero];
    ss = stack + 7;
  }
  void TearDown() override { Threads.set(0); }

  // Record i plies back made move m with piece pc; its replies go to table (inCheck, capture).
  void played(int plies, Move m, Piece pc, bool inCheck = false, bool capture = false) {
    (ss - plies)->currentMove = m;
    (ss - plies)->contHistory = &th->continuationHistory[inCheck][capture][pc][to_sq(m)];
  }

  Thread* th = nullptr;
  Search::Stack stack[20];
  Search::Stack* ss = nullptr;
};

TEST_F(ContinuationUpdate, UpdatesPlies1246AndSkipsMissingMoves) {
  played(1, make_move(E7, E5), B_PAWN);
  played(2, make_move(E2, E4), W_PAWN);
  played(3, make_move(D7, D6), B_PAWN);
  played(4, make_move(G1, F3), W_KNIGHT, false, true);
  played(5, make_move(B8, C6), B_KNIGHT);
  (ss - 6)->currentMove = MoveNull;  // a null move: its record points at the sentinel
  (ss - 6)->contHistory = &th->continuationHistory[0][0][NO_PIECE][SquareZero];

  update_continuation_histories(ss, W_BISHOP, C4, 20);

  auto entry = [&](int plies) { return int((*(ss - plies)->contHistory)[W_BISHOP][C4]); };
  EXPECT_EQ(entry(1), -51);
  EXPECT_EQ(entry(2), -51);
  EXPECT_EQ(entry(3), ContinuationInit);
  EXPECT_EQ(entry(4), -51);
  EXPECT_EQ(entry(5), ContinuationInit);
  EXPECT_EQ(entry(6), ContinuationSentinelInit);
  // The sentinel table stays -1 everywhere.
  for (Piece pc : {NO_PIECE, W_BISHOP, B_KING})
    for (Square s : {A1, C4, H8})
      EXPECT_EQ(int(th->continuationHistory[0][0][NO_PIECE][SquareZero][pc][s]), -1);
}

TEST_F(ContinuationUpdate, InCheckOnlyTheLastTwoPlies) {
  played(1, make_move(E7, E5), B_PAWN);
  played(2, make_move(E2, E4), W_PAWN);
  played(4, make_move(G1, F3), W_KNIGHT);
  played(6, make_move(B1, C3), W_KNIGHT);
  ss->inCheck = true;
  update_continuation_histories(ss, W_KING, E2, 20);
  EXPECT_EQ(int((*(ss - 1)->contHistory)[W_KING][E2]), -51);
  EXPECT_EQ(int((*(ss - 2)->contHistory)[W_KING][E2]), -51);
  EXPECT_EQ(int((*(ss - 4)->contHistory)[W_KING][E2]), ContinuationInit);
  EXPECT_EQ(int((*(ss - 6)->contHistory)[W_KING][E2]), ContinuationInit);
}

TEST_F(ContinuationUpdate, AtTheRootNothingChanges) {
  update_continuation_histories(ss, W_PAWN, E4, 2000);
  for (Piece pc : {NO_PIECE, W_PAWN})
    for (Square s : {A1, E4})
      EXPECT_EQ(int(th->continuationHistory[0][0][NO_PIECE][SquareZero][pc][s]), -1);
}

TEST(HistoryClear, InitialValuesOfEveryTable) {
  Threads.set(2);
  for (Thread* th : Threads) {
    th->counterMoves[W_PAWN][E4] = make_move(G8, F6);
    th->butterflyHistory[BLACK][from_to(make_move(G8, F6))] = 77;
    th->captureHistory[W_QUEEN][D8][QUEEN] = 99;
    th->continuationHistory[1][1][W_KNIGHT][F3][B_PAWN][E5] = 500;
    th->continuationHistory[1][0][NO_PIECE][SquareZero][W_PAWN][A2] = 500;
  }
  Threads.clear();
  for (Thread* th : Threads) {
    EXPECT_EQ(th->counterMoves[W_PAWN][E4], MoveNone);
    EXPECT_EQ(int(th->butterflyHistory[BLACK][from_to(make_move(G8, F6))]), 0);
    EXPECT_EQ(int(th->captureHistory[W_QUEEN][D8][QUEEN]), 0);
    for (int inCheck = 0; inCheck < 2; ++inCheck)
      for (int capture = 0; capture < 2; ++capture) {
        auto& family = th->continuationHistory[inCheck][capture];
        EXPECT_EQ(int(family[W_KNIGHT][F3][B_PAWN][E5]), -71);
        EXPECT_EQ(int(family[NO_PIECE][SquareZero][W_PAWN][A2]), -1);
        EXPECT_EQ(int(family[NO_PIECE][SquareZero][NO_PIECE][SquareZero]), -1);
        EXPECT_EQ(int(family[NO_PIECE][B1][NO_PIECE][SquareZero]), -71);
        EXPECT_EQ(int(family[B_KING][H8][B_KING][H8]), -71);
      }
  }
  Threads.set(0);
}

}  // namespace
