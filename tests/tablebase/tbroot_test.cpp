// Root ranking: which root positions are ranked, the order of the ranked
// moves, and the ranks and scores under the fifty-move rule.

#include <gtest/gtest.h>

#include <deque>

#include "board/movegen.h"
#include "frontend/notation.h"
#include "tablebase/tb_test_env.h"

using namespace Torvane;
using namespace Torvane::Tablebases;
using namespace Torvane::TbTest;

namespace {

RankedMoves root_moves(const Position& pos) {
  RankedMoves rm;
  for (const ExtMove& m : MoveList<Legal>(pos)) rm.push_back({m.move});
  return rm;
}

// The WDL value of a root move from the mover's side, as an oracle.
int wdl_after(Position& pos, Move m) {
  StateInfo st;
  pos.do_move(m, st);
  ProbeState s;
  int v = pos.is_draw(1) ? 0 : -probe_wdl(pos, &s);
  pos.undo_move(m);
  EXPECT_NE(s, FAIL);
  return v;
}

class TbRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SYZYGY();
    init_tablebases(syzygy_dir());
  }
  void TearDown() override {
    init_tablebases("");
    UseRule50 = true;
  }

  StateInfo st;
  Position pos;
  Position& set(const std::string& fen) { return pos.set(fen, false, &st, nullptr); }
};

TEST_F(TbRoot, ProbeLimitCapsTheCardinality) {
  set("8/8/8/1k6/8/6B1/5K2/3B4 w - - 0 1");
  auto rm = root_moves(pos);

  const std::pair<int, int> cases[] = {{7, 5}, {5, 5}, {4, 4}, {3, 3}, {0, 0}};
  for (auto [limit, cardinality] : cases) {
    rank_root_moves(pos, rm, true, limit);
    EXPECT_EQ(Cardinality, cardinality) << limit;
    EXPECT_EQ(RootInTB, limit >= 4) << limit;  // the root has four pieces
  }
}

TEST_F(TbRoot, CastlingRightsSuppressRanking) {
  set("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1");  // KRvK, but castling is still possible
  auto rm = root_moves(pos);
  auto before = rm;
  for (auto& m : rm) m.tbRank = 77;
  rank_root_moves(pos, rm, true, 7);
  EXPECT_FALSE(RootInTB);
  for (std::size_t i = 0; i < rm.size(); ++i) {
    EXPECT_EQ(rm[i].move, before[i].move);
    EXPECT_EQ(rm[i].tbRank, 0);
  }

  // Without the right the same position is ranked.
  set("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  rm = root_moves(pos);
  rank_root_moves(pos, rm, true, 7);
  EXPECT_TRUE(RootInTB);
}

TEST_F(TbRoot, RankingPutsWinsFirstAndNeverLossesAboveDraws) {
  const auto list = expected_probes();
  int ranked = 0;
  for (const auto& c : list) {
    set(c.fen);
    auto rm = root_moves(pos);
    if (rm.empty()) continue;
    rank_root_moves(pos, rm, true, 7);
    if (!RootInTB) continue;  // a few need a table that is not installed
    ++ranked;

    std::vector<int> wdl;
    for (const auto& m : rm) wdl.push_back(wdl_after(pos, m.move));

    // The first move keeps the best outcome there is. (After a move of a
    // cursed win the fresh counter may make the rest a plain win.)
    if (c.wdl == 1) {
      EXPECT_GE(wdl[0], 1) << c.fen << " first move " << UCI::move(rm[0].move, false);
    } else if (c.wdl >= 0) {
      EXPECT_EQ(wdl[0], c.wdl) << c.fen << " first move " << UCI::move(rm[0].move, false);
    }

    for (std::size_t i = 0; i < rm.size(); ++i) {
      if (i > 0) {
        EXPECT_GE(rm[i - 1].tbRank, rm[i].tbRank) << c.fen;
      }
      // Ranks and scores agree with the outcome of the move.
      EXPECT_EQ(rm[i].tbRank > 0, wdl[i] > 0) << c.fen;
      EXPECT_EQ(rm[i].tbRank < 0, wdl[i] < 0) << c.fen;
      EXPECT_EQ(rm[i].tbScore > 0, rm[i].tbRank > 0) << c.fen;
      EXPECT_EQ(rm[i].tbScore < 0, rm[i].tbRank < 0) << c.fen;
      for (std::size_t j = i + 1; j < rm.size(); ++j)
        EXPECT_FALSE(wdl[i] < 0 && wdl[j] == 0) << c.fen << ": a losing move ranked above a draw";
    }
  }
  EXPECT_GT(ranked, 800);
}

TEST_F(TbRoot, FiftyMoveCounterShapesRanksAndScores) {
  // KBBvK: the best move wins with 28 plies to the next zeroing move, and the
  // defender of the KvKBB position below loses in 27 at best.
  struct Case {
    const char* fen;
    bool rule50;
    int rank;
    Value score;
  };
  const Case cases[] = {
      {"8/8/8/1k6/8/6B1/5K2/3B4 w - - 60 80", true, 1000, 20800 - 208},  // 28 + 60 <= 99
      {"8/8/8/1k6/8/6B1/5K2/3B4 w - - 80 80", true, 892, (892 * 208 - 166400) / 200},
      {"8/8/8/1k6/8/6B1/5K2/3B4 w - - 80 80", false, 892, 20800 - 208},
      {"8/3K4/8/4b3/8/7b/3k4/8 w - - 20 80", true, -1000, 208 - 20800},  // 54 + 20 < 100
      {"8/3K4/8/4b3/8/7b/3k4/8 w - - 50 80", true, -1000 + 77, 208 - 20800},
      {"8/3K4/8/4b3/8/7b/3k4/8 w - - 90 80", true, -883, (-883 * 208 + 166400) / 200},
      {"8/3K4/8/4b3/8/7b/3k4/8 w - - 90 80", false, -883, 208 - 20800},
  };
  for (const Case& c : cases) {
    set(c.fen);
    auto rm = root_moves(pos);
    rank_root_moves(pos, rm, c.rule50, 7);
    ASSERT_TRUE(RootInTB) << c.fen;
    EXPECT_EQ(rm[0].tbRank, c.rank) << c.fen << " rule50 " << c.rule50;
    EXPECT_EQ(rm[0].tbScore, c.score) << c.fen << " rule50 " << c.rule50;
  }
  EXPECT_EQ((892 * 208 - 166400) / 200, 95);
  EXPECT_EQ((-883 * 208 + 166400) / 200, -86);
}

TEST_F(TbRoot, RepetitionAtTheRootSpoilsTheSureWin) {
  set("8/8/8/1k6/8/6B1/5K2/3B4 w - - 0 1");
  std::deque<StateInfo> states;
  for (const char* uci : {"f2e2", "b5b6", "e2f2", "b6b5"}) {
    std::string text = uci;
    Move m = UCI::to_move(pos, text);
    ASSERT_NE(m, MoveNone) << uci;
    states.emplace_back();
    pos.do_move(m, states.back());
  }
  ASSERT_NE(pos.state()->repetition, 0);

  auto rm = root_moves(pos);
  rank_root_moves(pos, rm, true, 7);
  ASSERT_TRUE(RootInTB);
  EXPECT_EQ(rm[0].tbRank, 1000 - (28 + 4));
  for (const auto& m : rm) EXPECT_LT(m.tbRank, 1000);
}

TEST_F(TbRoot, RootWhoseProbesFailKeepsItsOrderWithClearedRanks) {
  // KPvKNN is installed, but a8=Q reaches KQvKNN, which is not: both the DTZ
  // and the WDL ranking fail. Ranks left over from an earlier search must not
  // survive, and the in-tree probes keep their piece limit.
  set("8/P7/4K3/8/6nk/8/8/n7 w - - 0 1");
  auto rm = root_moves(pos);
  const auto before = rm;
  for (auto& m : rm) m.tbRank = 77;

  EXPECT_FALSE(root_probe(pos, rm));
  EXPECT_FALSE(root_probe_wdl(pos, rm));
  rank_root_moves(pos, rm, true, 7);
  EXPECT_FALSE(RootInTB);
  EXPECT_EQ(Cardinality, 5);
  ASSERT_EQ(rm.size(), before.size());
  for (std::size_t i = 0; i < rm.size(); ++i) {
    EXPECT_EQ(rm[i].move, before[i].move);
    EXPECT_EQ(rm[i].tbRank, 0);
  }
}

TEST_F(TbRoot, DrawnMovesNeedNoProbe) {
  // Only the WDL files: a DTZ probe would fail. At a counter of 100 every
  // move reaches the fifty-move draw (checks included), so nothing is probed
  // and the ranking holds.
  std::string dir = scratch_dir("root-no-dtz");
  for (const char* f : {"KBBvK.rtbw", "KBvK.rtbw"})
    write_file(dir + "/" + f, read_file(syzygy_dir() + "/" + f));
  init_tablebases(dir);

  set("8/8/8/1k6/8/6B1/5K2/3B4 w - - 100 80");
  auto rm = root_moves(pos);
  EXPECT_TRUE(root_probe(pos, rm));
  for (const auto& m : rm) {
    EXPECT_EQ(m.tbRank, 0);
    EXPECT_EQ(m.tbScore, 0);
  }

  // Below the limit the DTZ probe is needed and fails; the WDL ranking stands in.
  set("8/8/8/1k6/8/6B1/5K2/3B4 w - - 10 80");
  rm = root_moves(pos);
  EXPECT_FALSE(root_probe(pos, rm));
  rank_root_moves(pos, rm, true, 7);
  EXPECT_TRUE(RootInTB);
  EXPECT_EQ(rm[0].tbRank, 1000);
  EXPECT_EQ(rm[0].tbScore, 19760);
}

TEST_F(TbRoot, WdlRankingOfACursedWin) {
  // KNNvKP: the best move keeps a win that the fifty-move rule spoils.
  set("8/8/8/2kp4/2N5/6N1/5K2/8 w - - 0 1");
  auto rm = root_moves(pos);

  for (bool rule50 : {true, false}) {
    UseRule50 = rule50;
    ASSERT_TRUE(root_probe_wdl(pos, rm));
    std::stable_sort(rm.begin(), rm.end(), [](auto& a, auto& b) { return a.tbRank > b.tbRank; });
    EXPECT_EQ(rm[0].tbRank, 899);
    EXPECT_EQ(rm[0].tbScore, rule50 ? 2 : 19760);
  }
}

}  // namespace
