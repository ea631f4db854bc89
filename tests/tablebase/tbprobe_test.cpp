// Probes of the published tables against results an independent prober gives,
// the index tables behind them, and the tablebase lines of the "d" display.

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>

#include "board/movegen.h"
#include "frontend/board_text.h"
#include "tablebase/tb_test_env.h"
#include "tablebase/tbtables.h"

using namespace Torvane;
using namespace Torvane::Tablebases;
using namespace Torvane::TbTest;

namespace {

class TbProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SYZYGY();
    init_tablebases(syzygy_dir());
  }
  void TearDown() override { init_tablebases(""); }
};

// True when some capture or pawn move (and the captures after it) reaches a
// material that has no registered table: the probes must fail there.
bool zeroing_reaches_missing_table(Position& pos, bool pawnMoves) {
  if (pos.count<ALL_PIECES>() > 2 && !lookup<WDL>(pos.material_key())) return true;
  StateInfo st;
  for (const ExtMove& em : MoveList<Legal>(pos)) {
    Move m = em.move;
    if (!pos.capture(m) && !(pawnMoves && type_of(pos.moved_piece(m)) == PAWN)) continue;
    pos.do_move(m, st);
    bool missing = zeroing_reaches_missing_table(pos, false);
    pos.undo_move(m);
    if (missing) return true;
  }
  return false;
}

// The same one ply later: a DTZ table that stores the other side to move is
// read after one more move.
bool reply_reaches_missing_table(Position& pos) {
  StateInfo st;
  for (const ExtMove& em : MoveList<Legal>(pos)) {
    pos.do_move(em.move, st);
    bool missing = zeroing_reaches_missing_table(pos, true);
    pos.undo_move(em.move);
    if (missing) return true;
  }
  return false;
}

TEST_F(TbProbe, EveryExpectedPositionMatchesBothProbes) {
  const auto list = expected_probes();
  ASSERT_GT(list.size(), 800u);

  int matched = 0, needMoreTables = 0;
  ::testing::internal::CaptureStderr();
  for (const auto& c : list) {
    StateInfo st;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    const std::string fen = pos.fen();

    ProbeState s1, s2;
    int wdl = probe_wdl(pos, &s1);
    int dtz = probe_dtz(pos, &s2);
    EXPECT_EQ(pos.fen(), fen) << "the probes must leave the position as they found it";

    EXPECT_NE(s1, FAIL) << c.fen;
    EXPECT_EQ(wdl, c.wdl) << c.fen;

    // A few listed positions reach, by a promotion, five-piece material whose
    // table is not in the folder (the list was made with more tables); the DTZ
    // probe must then fail rather than guess.
    if (s2 == FAIL && (zeroing_reaches_missing_table(pos, true) || reply_reaches_missing_table(pos))) {
      ++needMoreTables;
      continue;
    }
    EXPECT_NE(s2, FAIL) << c.fen;
    EXPECT_EQ(dtz, c.dtz) << c.fen;
    matched += dtz == c.dtz && s1 != FAIL && s2 != FAIL && wdl == c.wdl;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no published table is damaged";
  EXPECT_EQ(matched + needMoreTables, int(list.size()));
  std::cout << "[ INFO     ] " << matched << " positions matched; " << needMoreTables
            << " need a table that is not installed for the DTZ probe\n";
}

TEST_F(TbProbe, BareKingsAreADrawWithoutAnyTable) {
  init_tablebases("");  // nothing registered at all
  StateInfo st;
  Position pos;
  pos.set("8/8/4k3/8/8/2K5/8/8 b - - 0 1", false, &st, nullptr);
  ProbeState s;
  EXPECT_EQ(probe_wdl(pos, &s), WDLDraw);
  EXPECT_EQ(s, OK);
  EXPECT_EQ(probe_dtz(pos, &s), 0);
  EXPECT_NE(s, FAIL);
}

TEST_F(TbProbe, MaterialWithoutATableFails) {
  StateInfo st;
  Position pos;
  // KRRvKR: not among the installed tables, and no capture is possible.
  pos.set("3rk3/8/8/8/8/8/8/R1R1K3 w - - 0 1", false, &st, nullptr);
  ProbeState s;
  probe_wdl(pos, &s);
  EXPECT_EQ(s, FAIL);
  probe_dtz(pos, &s);
  EXPECT_EQ(s, FAIL);
}

// The DTZ probe counts pawn moves as zeroing moves and searches them first;
// when one of them reaches a material whose table is missing it must fail,
// even though the position's own tables are there and the WDL probe (which
// only searches captures) answers. Promotions come first in move order, so no
// winning capture found later can save the probe.
TEST_F(TbProbe, PromotionIntoAMissingTableFailsOnlyTheDtzProbe) {
  struct Case {
    const char* fen;
    int wdl;
  };
  const Case cases[] = {
      // KPvKNN: a8=Q gives KQvKNN, which is not installed.
      {"8/P7/4K3/8/6nk/8/8/n7 w - - 0 1", WDLWin},
      // KBvKQP, Black to move: Qxf6 wins, but h1=Q (KBvKQQ) is searched first.
      {"3K4/8/5B2/3k1q2/8/8/7p/8 b - - 0 1", WDLWin},
  };
  for (const Case& c : cases) {
    StateInfo st, st2;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    for (const ExtMove& em : MoveList<Legal>(pos))
      if (type_of(em.move) == Promotion && promotion_type(em.move) == QUEEN) {
        pos.do_move(em.move, st2);
        const bool installed = lookup<WDL>(pos.material_key()) != nullptr;
        pos.undo_move(em.move);
        if (installed) GTEST_SKIP() << "the folder now holds the promoted material's table";
      }

    ProbeState s1, s2;
    EXPECT_EQ(probe_wdl(pos, &s1), c.wdl) << c.fen;
    EXPECT_NE(s1, FAIL) << c.fen;
    EXPECT_EQ(probe_dtz(pos, &s2), 0) << c.fen;
    EXPECT_EQ(s2, FAIL) << c.fen;
  }
}

TEST_F(TbProbe, CaptureSearchOverridesTheTable) {
  struct Case {
    const char* fen;
    int wdl;
    ProbeState state;
  };
  const Case cases[] = {
      // KRvKQ is lost, but Rxd2 Kxd2 leaves bare kings: the capture decides.
      {"8/8/8/8/8/2k5/3q4/K2R4 w - - 0 1", WDLDraw, OK},
      // Qxg2 wins at once, before the table is read.
      {"8/8/8/8/8/k7/6q1/K5Q1 w - - 0 1", WDLWin, ZEROING_BEST_MOVE},
  };
  for (const Case& c : cases) {
    StateInfo st;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    ProbeState s;
    EXPECT_EQ(probe_wdl(pos, &s), c.wdl) << c.fen;
    EXPECT_EQ(s, c.state) << c.fen;
  }
}

TEST(TbIndexTables, KingPairsAndPawnFilesAreNumberedDensely) {
  init_index_tables();

  std::set<int> codes;
  for (int idx = 0; idx < 10; ++idx)
    for (int s = 0; s < 64; ++s)
      if (MapKK[idx][s]) codes.insert(MapKK[idx][s]);
  // Codes 1..461 appear once each (0 is both a code and the filler).
  EXPECT_EQ(codes.size(), 461u);
  EXPECT_EQ(*codes.rbegin(), 461);

  EXPECT_EQ(MapA1D1D4[B1], 0);
  EXPECT_EQ(MapA1D1D4[D3], 5);
  EXPECT_EQ(MapA1D1D4[A1], 6);
  EXPECT_EQ(MapA1D1D4[D4], 9);
  EXPECT_EQ(MapB1H1H7[H7], 27);
  EXPECT_EQ(Binomial[5][63], 7028847u);
  EXPECT_EQ(Binomial[3][2], 0u);

  // One leading pawn: 6 ranks on each of the files a..d.
  for (int f = 0; f < 4; ++f) EXPECT_EQ(LeadPawnsSize[1][f], 6u);
  // MapPawns numbers the 48 pawn squares 0..47 with no gaps.
  std::set<int> pawnCodes;
  for (int s = A2; s <= H7; ++s) pawnCodes.insert(MapPawns[s]);
  EXPECT_EQ(pawnCodes.size(), 48u);
  EXPECT_EQ(*pawnCodes.begin(), 0);
  EXPECT_EQ(*pawnCodes.rbegin(), 47);
}

TEST(TbWords, DisplayWordsForEveryValue) {
  const std::pair<int, const char*> wdl[] = {{-2, "Loss"}, {-1, "Blessed loss"}, {0, "Draw"},
                                             {1, "Cursed win"}, {2, "Win"}, {3, "None"}};
  for (auto [v, w] : wdl) EXPECT_STREQ(wdl_word(v), w);
  const std::pair<int, const char*> st[] = {{-1, "Probed opponent side"}, {0, "Failed"}, {1, "Success"},
                                            {2, "Best move zeroes DTZ"}, {5, "None"}};
  for (auto [v, w] : st) EXPECT_STREQ(state_word(v), w);
}

std::string display(const std::string& fen) {
  StateInfo st;
  Position pos;
  pos.set(fen, false, &st, nullptr);
  return UCI::board_text(pos);
}

TEST_F(TbProbe, DisplayShowsTheTablebaseLines) {
  // Lines of the expected list with each kind of answer.
  struct Case {
    const char* fen;
    const char* lines;
  };
  const Case cases[] = {
      {"8/8/8/1k6/8/6B1/5K2/3B4 w - - 0 1", "\nTablebases WDL:  Win (Success)\nTablebases DTZ:   28 (Success)"},
      {"8/3K4/8/4b3/8/7b/3k4/8 w - - 0 1", "\nTablebases WDL: Loss (Success)\nTablebases DTZ:  -27 (Success)"},
      {"4B3/7B/8/8/1K6/8/8/5k2 w - - 0 1", "\nTablebases WDL: Draw (Success)\nTablebases DTZ:    0 (Success)"},
  };
  for (const Case& c : cases) {
    std::string out = display(c.fen);
    EXPECT_NE(out.find(c.lines), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - std::string(c.lines).size()), c.lines);
  }

  // With a castling right, or more pieces than any table, there are no lines.
  EXPECT_EQ(display("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1").find("Tablebases"), std::string::npos);
  EXPECT_EQ(display(Torvane::Test::StartFen).find("Tablebases"),
            std::string::npos);
  EXPECT_EQ(display("4k3/8/8/8/8/8/PPPPPP2/4K3 w - - 0 1").find("Tablebases"), std::string::npos);
}

TEST_F(TbProbe, DisplayReportsAMissingTable) {
  // KRRvKR has no table but is within the largest piece count.
  std::string out = display("3rk3/8/8/8/8/8/8/R1R1K3 w - - 0 1");
  EXPECT_NE(out.find("\nTablebases WDL: Draw (Failed)\nTablebases DTZ:    0 (Failed)"), std::string::npos) << out;
}

}  // namespace
