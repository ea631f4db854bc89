#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "eval/nnue/evaluate_nnue.h"
#include "eval_fixture.h"
#include "nnue/random_network.h"
#include "search/thread.h"

using namespace Torvane;
using namespace Torvane::Test;

namespace {

// After 1.e4 e5 2.Nf3, Black to move. Checked by hand: both rooks on h1/h8 are
// shut in by their uncastled kings with castling rights left, -S(55, 13) =
// -0.26 -0.06; Space is 8 squares * 15 * 15 / 16 = 112 = 0.54 for each side
// (two rammed pawns); phase 128, so the classical value is the Total's mg half,
// 144 = 0.69, shown from White's side although Black is to move.
const char* const GoldenFen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
const char* const GoldenText =
    " Contributing terms for the classical eval:\n"
    "+------------+-------------+-------------+-------------+\n"
    "|    Term    |    White    |    Black    |    Total    |\n"
    "|            |   MG    EG  |   MG    EG  |   MG    EG  |\n"
    "+------------+-------------+-------------+-------------+\n"
    "|   Material |  ----  ---- |  ----  ---- |  0.47  0.27 |\n"
    "|  Imbalance |  ----  ---- |  ----  ---- |  0.00  0.00 |\n"
    "|      Pawns |  0.34 -0.07 |  0.34 -0.07 |  0.00  0.00 |\n"
    "|    Knights | -0.11 -0.20 | -0.02 -0.19 | -0.09 -0.01 |\n"
    "|    Bishops | -0.14 -1.02 | -0.07 -0.72 | -0.08 -0.31 |\n"
    "|      Rooks | -0.26 -0.06 | -0.26 -0.06 |  0.00  0.00 |\n"
    "|     Queens |  0.00  0.00 |  0.00  0.00 |  0.00  0.00 |\n"
    "|   Mobility | -0.24 -0.21 | -0.22 -0.30 | -0.01  0.09 |\n"
    "|King safety |  0.80 -0.10 |  0.72 -0.10 |  0.08  0.00 |\n"
    "|    Threats |  0.46  0.43 |  0.13  0.13 |  0.32  0.29 |\n"
    "|     Passed |  0.00  0.00 |  0.00  0.00 |  0.00  0.00 |\n"
    "|      Space |  0.54  0.00 |  0.54  0.00 |  0.00  0.00 |\n"
    "|   Winnable |  ----  ---- |  ----  ---- |  0.00  0.19 |\n"
    "+------------+-------------+-------------+-------------+\n"
    "|      Total |  ----  ---- |  ----  ---- |  0.69  0.53 |\n"
    "+------------+-------------+-------------+-------------+\n"
    "\n"
    "Classical evaluation   +0.69 (white side)\n"
    "Final evaluation       +0.69 (white side)\n";

TEST(Trace, GoldenTextWithNetworkOff) {
  ASSERT_FALSE(Eval::useNNUE);
  Board b(GoldenFen);
  EXPECT_EQ(Eval::trace(b.pos), GoldenText);
}

// Runs the engine on the given commands and returns its standard output.
std::string run_engine(const std::string& commands) {
  const std::string input = testing::TempDir() + "eval_trace_commands.txt";
  {
    std::ofstream out(input);
    out << commands;
  }
  const std::string cmd = std::string("\"") + VELMORA_ENGINE + "\" < \"" + input + "\" 2>/dev/null";
  std::string output;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) output.append(buf, n);
    pclose(f);
  }
  std::remove(input.c_str());
  return output;
}

TEST(Trace, EvalCommandPrintsTheTraceAsOneBlock) {
  const std::string out = run_engine(std::string("setoption name Use NNUE value false\n") +
                                     "position fen " + GoldenFen + "\neval\n" +
                                     "position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR"
                                     " w KQkq - 1 3\neval\nquit\n");
  EXPECT_NE(out.find(std::string("\n") + GoldenText + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFinal evaluation: none (in check)\n"), std::string::npos) << out;
}

TEST(Trace, InCheck) {
  Board b("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
  EXPECT_EQ(Eval::trace(b.pos), "Final evaluation: none (in check)");
}

TEST(Trace, CellFormat) {
  init_eval_tables();
  Eval::Trace::clear();
  Eval::Trace::add(KNIGHT, WHITE, S(52, -104));
  Eval::Trace::add(Eval::Trace::Space, S(1248, 0), S(0, 2080));
  const std::string table = Eval::Trace::classical_table();
  EXPECT_NE(table.find("|    Knights |  0.25 -0.50 |  0.00  0.00 |  0.25 -0.50 |\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("|      Space |  6.00  0.00 |  0.00 10.00 |  6.00 -10.00 |\n"),
            std::string::npos)
      << table;
  Eval::Trace::clear();
}

TEST(Trace, SignsOfTheSummaryLines) {
  // A white knight up: positive from White's side whoever is to move.
  for (const char* fen : {"4k3/p7/8/8/8/8/P7/1N2K3 w - - 0 1", "4k3/p7/8/8/8/8/P7/1N2K3 b - - 0 1"}) {
    SCOPED_TRACE(fen);
    Board b(fen);
    const std::string text = Eval::trace(b.pos);
    EXPECT_NE(text.find("\nClassical evaluation   +"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFinal evaluation       +"), std::string::npos) << text;
    EXPECT_EQ(text.find("NNUE"), std::string::npos);
    EXPECT_EQ(text.find("[with"), std::string::npos);
  }
}

TEST(Trace, UsesItsOwnTablesAndBestValue) {
  init_eval_tables();
  Threads.set(1);
  Thread* th = Threads.main();

  // Knight against queen: the early exits skip everything at best value 0 but
  // not at 4000, so the text shows which best value the trace used.
  const char* fen = "6k1/8/3q4/8/8/2N5/8/6K1 w - - 0 1";
  Board owned(fen, false, th);
  Board free(fen);

  th->bestValue = 4000;
  const std::string fromThread = Eval::trace(owned.pos);
  EXPECT_EQ(fromThread, Eval::trace(free.pos));
  EXPECT_NE(fromThread.find("|    Knights |  0.00  0.00 |"), std::string::npos) << fromThread;

  // The thread's best value and tables are left alone.
  EXPECT_EQ(th->bestValue, 4000);
  EXPECT_NE(th->pawnsTable[owned.pos.pawn_key()]->key, owned.pos.pawn_key());
  EXPECT_NE(th->materialTable[owned.pos.material_key()]->key, owned.pos.material_key());

  Threads.set(0);
}

TEST(Trace, LeavesThePositionUnchanged) {
  // The traced position is unchanged by the trace (the network part alters and
  // restores it; the classical part only reads).
  Board b(GoldenFen);
  const std::string fen = b.pos.fen();
  const Key key = b.pos.key();
  Eval::trace(b.pos);
  EXPECT_EQ(b.pos.fen(), fen);
  EXPECT_EQ(b.pos.key(), key);
}

}  // namespace

// ---------------------------------------------------------------------------
// With the network on

namespace {

class NetworkOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_eval_tables();
    const VelmoraTest::PlainNetwork net =
        VelmoraTest::PlainNetwork::random(3, VelmoraTest::PlainNetwork::Scale::Typical);
    std::istringstream in(net.serialize());
    loaded = Eval::NNUE::load_eval("eval-trace-test.nnue", in);
  }
  void SetUp() override {
    ASSERT_TRUE(loaded);
    Eval::useNNUE = true;
  }
  void TearDown() override { Eval::useNNUE = false; }

  static bool loaded;
};

bool NetworkOn::loaded = false;

std::string pawns_text(Value v) {
  std::ostringstream ss;
  ss << std::showpoint << std::showpos << std::fixed << std::setprecision(2)
     << double(v) / PawnValueEg;
  return ss.str();
}

TEST_F(NetworkOn, TraceLayout) {
  // Black to move, so every summary line is turned to White's side.
  Board b(GoldenFen);

  Board copy(GoldenFen);
  const std::string network = Eval::NNUE::trace(copy.pos);
  copy.pos.state()->accumulator.computed[WHITE] = copy.pos.state()->accumulator.computed[BLACK] = false;
  const Value nnue = -Eval::NNUE::evaluate(copy.pos, false);
  Tables t;
  const Value final = -Eval::evaluate(copy.pos, t.ctx);

  // The classical table is the same as with the network off.
  const std::string text = Eval::trace(b.pos);
  const std::string classical(GoldenText, std::string(GoldenText).find("\nClassical"));

  const std::string expected = classical + "\n" + network + "\n" +
                               "\nClassical evaluation   +0.69 (white side)\n" +
                               "NNUE evaluation        " + pawns_text(nnue) + " (white side)\n" +
                               "Final evaluation       " + pawns_text(final) +
                               " (white side) [with scaled NNUE, hybrid, ...]\n";
  EXPECT_EQ(text, expected);
}

TEST_F(NetworkOn, InCheckIsStillOneLine) {
  Board b("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
  EXPECT_EQ(Eval::trace(b.pos), "Final evaluation: none (in check)");
}

TEST_F(NetworkOn, EvaluateAddsTheCornerCorrectionOnlyInChessNineSixty) {
  // The same placement in both modes: the network sees the same features, so
  // the difference is exactly the correction (-250 for White to move here).
  const char* fen = "1r2k3/8/8/8/8/8/1P6/B3K3 w - - 0 1";
  Board standard(fen, false), frc(fen, true);
  Tables t1, t2;
  const Value vs = Eval::evaluate(standard.pos, t1.ctx);
  const Value vf = Eval::evaluate(frc.pos, t2.ctx);
  ASSERT_LT(std::abs(vs), 20000);
  EXPECT_EQ(vf - vs, Eval::Detail::fix_FRC(frc.pos));
  EXPECT_EQ(vf - vs, -250);
  EXPECT_EQ(vs, std::clamp(Eval::NNUE::evaluate(standard.pos, true), -31509, 31509));
}

}  // namespace
