#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "board/position.h"
#include "frontend/notation.h"
#include "search/history.h"
#include "search/thread.h"
#include "test_board.h"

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

namespace {

// A short game on a real board with the stack records the search would have
// left behind, so the update functions see real pieces and moves.
class HistoryStats : public ::testing::Test {
 protected:
  void SetUp() override {
    Threads.set(1);
    th = Threads.main();
    std::memset(stack, 0, sizeof(stack));
    for (auto& r : stack) r.contHistory = &th->continuationHistory[0][0][NO_PIECE][SquareZero];
    states.emplace_back();
    pos.set(Torvane::Test::StartFen, false, &states.back(), th);
    ss = stack + 7;
  }
  void TearDown() override { Threads.set(0); }

  // Plays the moves; each becomes the current move of one record, the last one
  // just before ss.
  void play(std::initializer_list<const char*> moves) {
    Search::Stack* r = ss - int(moves.size());
    for (const char* text : moves) {
      std::string t = text;
      const Move m = UCI::to_move(pos, t);
      ASSERT_NE(m, MoveNone) << text;
      r->currentMove = m;
      r->moveCount = 1;
      r->contHistory = &th->continuationHistory[r->inCheck][pos.capture_or_promotion(m)]
                                               [pos.moved_piece(m)][to_sq(m)];
      states.emplace_back();
      pos.do_move(m, states.back());
      ++r;
    }
  }

  Move mv(std::string text) { return UCI::to_move(pos, text); }
  int cont(int plies, Piece pc, Square to) { return (*(ss - plies)->contHistory)[pc][to]; }

  Thread* th = nullptr;
  Search::Stack stack[24];
  Search::Stack* ss = nullptr;
  std::deque<StateInfo> states;
  Position pos;
};

TEST_F(HistoryStats, QuietStatsKillersButterflyContinuationAndCounter) {
  play({"e2e4", "e7e5", "g1f3"});
  const Move nc6 = mv("b8c6"), nf6 = mv("g8f6");

  update_quiet_stats(pos, ss, nc6, 526);
  EXPECT_EQ(ss->killers[0], nc6);
  EXPECT_EQ(ss->killers[1], MoveNone);
  EXPECT_EQ(int(th->butterflyHistory[BLACK][from_to(nc6)]), 526);
  EXPECT_EQ(cont(1, B_KNIGHT, C6), -71 + 526 + 1);  // -71 * 526 / 29952 truncates to -1
  EXPECT_EQ(cont(2, B_KNIGHT, C6), -71 + 526 + 1);
  EXPECT_EQ(cont(3, B_KNIGHT, C6), -71);  // ply -3 is never updated
  EXPECT_EQ(th->counterMoves[W_KNIGHT][F3], nc6);

  update_quiet_stats(pos, ss, nf6, 20);
  EXPECT_EQ(ss->killers[0], nf6);
  EXPECT_EQ(ss->killers[1], nc6);
  // The move already in slot 0 leaves both slots as they are.
  update_quiet_stats(pos, ss, nf6, 20);
  EXPECT_EQ(ss->killers[0], nf6);
  EXPECT_EQ(ss->killers[1], nc6);
}

TEST_F(HistoryStats, AllStatsForAQuietBestMove) {
  play({"e2e4", "e7e5", "g1f3"});
  const Move nc6 = mv("b8c6"), nf6 = mv("g8f6"), d6 = mv("d7d6");
  const Move quiets[] = {nf6, d6};
  const int bonus1 = history_bonus(4), bonus2 = history_bonus(3);

  update_all_stats(pos, ss, nc6, 10, 5, F3, quiets, 2, nullptr, 0, 3);
  EXPECT_EQ(int(th->butterflyHistory[BLACK][from_to(nc6)]), bonus2);
  EXPECT_EQ(int(th->butterflyHistory[BLACK][from_to(nf6)]), -bonus2);
  EXPECT_EQ(int(th->butterflyHistory[BLACK][from_to(d6)]), -bonus2);
  EXPECT_EQ(cont(1, B_KNIGHT, F6), -71 - bonus2 + 1);
  EXPECT_EQ(cont(1, B_PAWN, D6), -71 - bonus2 + 1);
  // ss-1 was its node's first move without a table hit: the opponent's Nf3 is
  // penalised in the tables of the moves before it.
  EXPECT_EQ(cont(2, W_KNIGHT, F3), -71 - bonus1 + 1);
  EXPECT_EQ(cont(3, W_KNIGHT, F3), -71 - bonus1 + 1);
}

TEST_F(HistoryStats, AllStatsBigFailHighUsesTheLargerBonus) {
  play({"e2e4", "e7e5", "g1f3"});
  const Move nc6 = mv("b8c6");
  (ss - 1)->moveCount = 3;  // not the first move there, and not its killer
  update_all_stats(pos, ss, nc6, 5 + 127, 5, F3, nullptr, 0, nullptr, 0, 3);
  EXPECT_EQ(int(th->butterflyHistory[BLACK][from_to(nc6)]), history_bonus(4));
  EXPECT_EQ(cont(2, W_KNIGHT, F3), -71);

  // With a table hit the "first move" is the second one.
  (ss - 1)->moveCount = 2;
  (ss - 1)->ttHit = true;
  update_all_stats(pos, ss, nc6, 5, 5, F3, nullptr, 0, nullptr, 0, 3);
  EXPECT_LT(cont(2, W_KNIGHT, F3), -71);
}

TEST_F(HistoryStats, AllStatsForACaptureBestMove) {
  play({"e2e4", "d7d5", "b1c3", "g8f6"});
  const Move exd5 = mv("e4d5"), nxd5 = mv("c3d5"), a3 = mv("a2a3");
  const Move quiets[] = {a3};
  const Move captures[] = {nxd5};
  (ss - 1)->killers[0] = (ss - 1)->currentMove;  // the previous move was that node's killer
  (ss - 1)->moveCount = 5;

  update_all_stats(pos, ss, exd5, 10, 5, F6, quiets, 1, captures, 1, 3);
  EXPECT_EQ(int(th->captureHistory[W_PAWN][D5][PAWN]), history_bonus(4));
  EXPECT_EQ(int(th->captureHistory[W_KNIGHT][D5][PAWN]), -history_bonus(4));
  // Quiet moves are not penalised after a capture cut off, and no killer is set.
  EXPECT_EQ(int(th->butterflyHistory[WHITE][from_to(a3)]), 0);
  EXPECT_EQ(ss->killers[0], MoveNone);
  EXPECT_EQ(cont(2, B_KNIGHT, F6), -71 - history_bonus(4) + 1);
}

}  // namespace
