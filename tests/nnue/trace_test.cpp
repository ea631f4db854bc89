// The network part of the "eval" text: layout of the piece board and the
// bucket table, checked as whole golden texts for a fixed generated network.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "nnue/random_network.h"
#include "test_board.h"

namespace {

using namespace Torvane;
using namespace Torvane::Eval::NNUE;
using VelmoraTest::PlainNetwork;

// Compares the text trace() builds for a position with stored golden strings, and checks two
// number formatters directly. The network tests share one generated network, loaded once into
// state outside the fixture, and Eval::useNNUE is switched on before each test body and off after
// it. trace_of() is the common path: it sets a position up from a FEN, traces it, then checks that
// the board and evaluation still match a fresh position. One test reaches its position by a move
// instead, so that an earlier state exists. The formatter tests need neither the fixture nor the
// network.
class NetworkTrace : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the tests share the same
  // weights. It returns nothing, so the outcome is kept in a static flag that SetUp() checks.
  static void SetUpTestSuite() {
    // Seed 9 is what the golden texts below were taken with.
    const PlainNetwork net = PlainNetwork::random(9, PlainNetwork::Scale::Typical);
    // The network passes through its serialized form, so load_eval() reads it from a stream in
    // memory rather than from a file on disk.
    std::istringstream in(net.serialize());
    loaded = load_eval("trace-test.nnue", in);
  }
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so a network that did not
    // load is reported as such and not as a long text mismatch.
    ASSERT_TRUE(loaded);
    Eval::useNNUE = true;
  }
  // Resets the global flag so that it does not stay on for later tests in the same program.
  void TearDown() override { Eval::useNNUE = false; }

  static std::string trace_of(const std::string& fen) {
    // Declared before pos because the position keeps a pointer to this state, which therefore has
    // to outlive it.
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    const std::string text = trace(pos);
    // The board is restored, and its sums are valid again.
    EXPECT_EQ(pos.fen(), fen);
    StateInfo st2;
    Position fresh;
    fresh.set(fen, false, &st2, nullptr);
    // With both flags cleared, evaluate(pos) cannot take the stored sums as computed and has to
    // work from the pieces as trace() left them. A piece put back wrongly could then show up as a
    // difference from the fresh position.
    st.accumulator.computed[WHITE] = st.accumulator.computed[BLACK] = false;
    EXPECT_EQ(evaluate(pos), evaluate(fresh));
    return text;
  }

  static bool loaded;
};

bool NetworkTrace::loaded = false;

// All 32 pieces are on the board, which selects bucket 7. The kings have no value in their cells.
// Total is converted on its own, not added up from the printed columns: bucket 0 shows 0.49 and
// 0.73 but 1.21, not 1.22.
TEST_F(NetworkTrace, GoldenTextWithWhiteToMove) {
  const std::string expected =
      " NNUE derived piece values:\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|   r   |       |   b   |   q   |   k   |   b   |   n   |   r   |\n"
      "| +0.09 |       | -0.07 | +0.37 |       | -0.26 | +0.47 | +0.35 |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|   p   |   p   |   p   |   p   |       |   p   |   p   |   p   |\n"
      "| +0.09 | -0.01 | +0.51 | -0.14 |       | +0.46 | +0.05 | -0.49 |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |   n   |       |       |       |       |       |\n"
      "|       |       | -0.69 |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |   p   |       |       |       |\n"
      "|       |       |       |       | +0.52 |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |   P   |       |       |       |\n"
      "|       |       |       |       | -0.51 |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |       |   N   |       |       |\n"
      "|       |       |       |       |       | +0.28 |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|   P   |   P   |   P   |   P   |       |   P   |   P   |   P   |\n"
      "| -0.75 | -0.54 | -0.93 | -0.04 |       | -0.34 | -0.15 | +0.49 |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|   R   |   N   |   B   |   Q   |   K   |   B   |       |   R   |\n"
      "| +0.00 | +0.31 | +0.14 | -0.33 |       | -0.29 |       | -0.33 |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "\n"
      " NNUE network contributions (White to move)\n"
      "+------------+------------+------------+------------+\n"
      "|   Bucket   |  Material  | Positional |   Total    |\n"
      "|            |   (PSQT)   |  (Layers)  |            |\n"
      "+------------+------------+------------+------------+\n"
      "|  0         |  +  0.49   |  +  0.73   |  +  1.21   |\n"
      "|  1         |  -  0.18   |  -  5.01   |  -  5.19   |\n"
      "|  2         |  -  0.02   |  +  1.87   |  +  1.84   |\n"
      "|  3         |  +  0.06   |  +  1.11   |  +  1.17   |\n"
      "|  4         |  +  1.03   |  +  2.43   |  +  3.46   |\n"
      "|  5         |  -  0.84   |  +  1.23   |  +  0.39   |\n"
      "|  6         |  +  0.33   |  +  1.75   |  +  2.08   |\n"
      "|  7         |  +  0.86   |  +  0.21   |  +  1.07   | <-- this bucket is used\n"
      "+------------+------------+------------+------------+\n";
  EXPECT_EQ(trace_of("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"), expected);
}

// The other end of the bucket range: three pieces select bucket 0, so the marker moves to the
// first row. Black is to move here, which changes the table's heading.
TEST_F(NetworkTrace, BareKingsAndARookShowOnlyTheRookAndBucketZero) {
  const std::string expected =
      " NNUE derived piece values:\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |       |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |       |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |   k   |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |       |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |       |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |   K   |       |       |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|       |       |       |       |       |       |       |       |\n"
      "|       |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "|   R   |       |       |       |       |       |       |       |\n"
      "| -0.73 |       |       |       |       |       |       |       |\n"
      "+-------+-------+-------+-------+-------+-------+-------+-------+\n"
      "\n"
      " NNUE network contributions (Black to move)\n"
      "+------------+------------+------------+------------+\n"
      "|   Bucket   |  Material  | Positional |   Total    |\n"
      "|            |   (PSQT)   |  (Layers)  |            |\n"
      "+------------+------------+------------+------------+\n"
      "|  0         |  +  1.89   |  -  0.10   |  +  1.79   | <-- this bucket is used\n"
      "|  1         |  +  0.25   |  -  4.20   |  -  3.95   |\n"
      "|  2         |  -  0.77   |  +  1.64   |  +  0.88   |\n"
      "|  3         |  +  1.23   |  +  4.21   |  +  5.43   |\n"
      "|  4         |  +  1.00   |  +  1.54   |  +  2.55   |\n"
      "|  5         |  -  1.24   |  +  0.15   |  -  1.09   |\n"
      "|  6         |  -  0.21   |  +  0.58   |  +  0.38   |\n"
      "|  7         |  -  0.60   |  -  0.04   |  -  0.63   |\n"
      "+------------+------------+------------+------------+\n";
  EXPECT_EQ(trace_of("8/8/4k3/8/8/2K5/8/R7 b - - 0 1"), expected);
}

TEST_F(NetworkTrace, PositionWithHistoryGivesTheSameText) {
  // The trace lifts pieces off without move records: sums of earlier states must
  // not be reused while it does.
  const std::string fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
  // A deque keeps existing elements in place when emplace_back() adds one. The position and the
  // new state point at the first element, so it must not move.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1", false, &states.back(), nullptr);
  // Evaluating before the move gives the first state computed sums, the kind of earlier result
  // that trace() must not build on.
  evaluate(pos);
  for (const auto& m : MoveList<Legal>(pos))
    if (from_sq(m) == G1 && to_sq(m) == F3) {
      states.emplace_back();
      pos.do_move(m, states.back());
      break;
    }
  // Fifty characters stay inside the piece placement. The fields after it differ, since Black is
  // to move once the knight has gone to f3. This also fails if the loop found no such move.
  ASSERT_EQ(pos.fen().substr(0, 50), fen.substr(0, 50));
  const std::string withHistory = trace(pos);
  // The link to the earlier state must survive the trace.
  EXPECT_EQ(pos.state()->previous, &states.front());
  // Uses the FEN of pos, not the constant above, so that both texts have the same side to move.
  EXPECT_EQ(withHistory, trace_of(pos.fen()));
}

// A pawn is 208 units and every text is five characters wide, so decimals give way as the number
// grows. Digits are cut, not rounded: 2079 is 999.5 centipawns and prints as +9.99, where rounding
// up would give 10 pawns.
TEST(NetworkTraceFormat, CompactBoardValues) {
  const struct {
    Value v;
    const char* text;
  } cases[] = {
      {20800, "+100 "},   // 100 pawns
      {-2080, "-10.0"},   // 10 pawns
      {0, " 0.00"},
      {1, "+0.00"},       // below a centipawn, but the sign shows it is not zero
      {-208, "-1.00"},
      {2079, "+9.99"},
      {207999, "+999 "},
      {300000000, "+999 "},  // beyond 999 pawns the digits stay digits
      {-300000000, "-999 "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_cp_compact(c.v), c.text) << c.v;
}

// Same scale, but always two decimals in seven characters, with the sign in the first column: 52 /
// 208 is 0.25. Zero has a blank for its sign, while -1 keeps the minus although its digits are all
// zero.
TEST(NetworkTraceFormat, AlignedTableValues) {
  const struct {
    Value v;
    const char* text;
  } cases[] = {
      {0, "   0.00"},
      {52, "+  0.25"},
      {-104, "-  0.50"},
      {20800, "+100.00"},
      {-1, "-  0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_cp_aligned_dot(c.v), c.text) << c.v;
}

}  // namespace
