#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "frontend/notation.h"
#include "search/movepick.h"
#include "search/thread.h"
#include "test_board.h"

using namespace Torvane;

namespace {

// Positions for the picker: one thread owns them and lends its history tables.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Threads.set(1);
    th = Threads.main();
    for (auto& ch : contHist) ch = &th->continuationHistory[0][0][NO_PIECE][SquareZero];
    contHist[2] = contHist[4] = nullptr;
  }
  void TearDown() override { Threads.set(0); }

  Position& set(const std::string& fen) {
    states.clear();
    states.emplace_back();
    pos.set(fen, false, &states.back(), th);
    return pos;
  }

  Move mv(std::string text) {
    Move m = UCI::to_move(pos, text);
    EXPECT_NE(m, MoveNone) << text << " is not legal in " << pos.fen();
    return m;
  }

  std::vector<std::string> main_order(Move ttm, Depth d, Move k0, Move k1, Move counter,
                                      bool skipQuiets = false) {
    const Move killers[2] = {k0, k1};
    MovePicker mp(pos, ttm, d, &th->butterflyHistory, &th->captureHistory, contHist, counter,
                  killers);
    return drain(mp, skipQuiets);
  }

  std::vector<std::string> qsearch_order(Move ttm, Depth d, Square recapture) {
    MovePicker mp(pos, ttm, d, &th->butterflyHistory, &th->captureHistory, contHist, recapture);
    return drain(mp, false);
  }

  std::vector<std::string> probcut_order(Move ttm, Value threshold) {
    MovePicker mp(pos, ttm, threshold, &th->captureHistory);
    return drain(mp, false);
  }

  std::vector<std::string> drain(MovePicker& mp, bool skipQuiets) {
    std::vector<std::string> out;
    for (Move m; (m = mp.next_move(skipQuiets)) != MoveNone;) {
      EXPECT_TRUE(pos.pseudo_legal(m) && pos.legal(m)) << UCI::move(m, false) << " in " << pos.fen();
      out.push_back(UCI::move(m, false));
      if (out.size() > 300) break;
    }
    // Exhausted stays exhausted.
    EXPECT_EQ(mp.next_move(skipQuiets), MoveNone);
    EXPECT_EQ(mp.next_move(false), MoveNone);
    return out;
  }

  Thread* th = nullptr;
  const PieceSquareHistory* contHist[6];
  std::deque<StateInfo> states;
  Position pos;
};

using Strings = std::vector<std::string>;

std::size_t index_of(const Strings& v, const std::string& s) {
  return std::size_t(std::find(v.begin(), v.end(), s) - v.begin());
}

// White: Ke1, Qd1, Nc4; Black: Ke8, pawns a5, c7, d6, e5. Nxa5 wins a pawn;
// Nxe5 (defended by d6), Nxd6 and Qxd6 (defended by c7) lose material.
const char* OrderFen = "4k3/2p5/3p4/p3p3/2N5/8/8/3QK3 w - - 0 1";

TEST_F(PickerTest, MainStagesComeInOrder) {
  set(OrderFen);
  const Move tt = mv("e1f2"), k0 = mv("d1h5"), k1 = mv("c4b6"), counter = mv("e1e2");
  // A counter-move history entry so the quiet sort is visible.
  th->butterflyHistory[WHITE][from_to(mv("d1g4"))] = 5000;
  const Strings order = main_order(tt, 4, k0, k1, counter);

  ASSERT_GE(order.size(), 8u);
  EXPECT_EQ(order[0], "e1f2");  // table move
  EXPECT_EQ(order[1], "c4a5");  // good capture (SEE +126)
  EXPECT_EQ(order[2], "d1h5");  // killer 0
  EXPECT_EQ(order[3], "c4b6");  // killer 1
  EXPECT_EQ(order[4], "e1e2");  // counter move
  EXPECT_EQ(order[5], "d1g4");  // best history among the quiets
  // The losing captures last, in the order they were set aside (generation order).
  EXPECT_EQ(Strings(order.end() - 3, order.end()), (Strings{"c4e5", "c4d6", "d1d6"}));

  // Every legal move exactly once.
  const std::set<std::string> unique(order.begin(), order.end());
  EXPECT_EQ(unique.size(), order.size());
  EXPECT_EQ(order.size(), MoveList<Legal>(pos).size());
}

TEST_F(PickerTest, RefutationsAreSkippedWhenUselessOrDuplicated) {
  set(OrderFen);
  const Move capture = mv("c4a5");
  // A killer that is a capture, a counter move equal to killer 0, and a killer
  // that is not even pseudo-legal here.
  const Strings order = main_order(MoveNone, 4, capture, make_move(A2, A4), capture);
  EXPECT_EQ(order[0], "c4a5");
  EXPECT_EQ(std::count(order.begin(), order.end(), "c4a5"), 1);
  EXPECT_EQ(order.size(), MoveList<Legal>(pos).size());

  const Move quiet = mv("d1a4");
  const Strings order2 = main_order(MoveNone, 4, quiet, mv("e1d2"), quiet);
  EXPECT_EQ(order2[1], "d1a4");
  EXPECT_EQ(order2[2], "e1d2");
  EXPECT_EQ(std::count(order2.begin(), order2.end(), "d1a4"), 1);
  EXPECT_EQ(order2.size(), MoveList<Legal>(pos).size());
}

TEST_F(PickerTest, PinnedKillerAndIllegalTableMoveAreNeverReturned) {
  // The white knight on e2 is pinned by the rook on e8: its moves are
  // pseudo-legal but leave the king in check.
  set("4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1");
  const Move pinned = make_move(E2, C3);
  ASSERT_TRUE(pos.pseudo_legal(pinned));
  ASSERT_FALSE(pos.legal(pinned));
  const Strings order = main_order(pinned, 3, pinned, make_move(E2, G3), MoveNone);
  EXPECT_EQ(index_of(order, "e2c3"), order.size());
  EXPECT_EQ(index_of(order, "e2g3"), order.size());
  EXPECT_EQ(order.size(), MoveList<Legal>(pos).size());
}

TEST_F(PickerTest, SkipQuietsGoesFromRefutationsToBadCaptures) {
  set(OrderFen);
  const Strings order = main_order(MoveNone, 4, mv("d1h5"), MoveNone, MoveNone, true);
  EXPECT_EQ(order, (Strings{"c4a5", "d1h5", "c4e5", "c4d6", "d1d6"}));
}

TEST_F(PickerTest, QuietsBelowTheSortLimitFollowTheSortedOnes) {
  set(OrderFen);
  // At depth 1 the limit is -3000: a quiet move scoring exactly -3000 is sorted
  // in, one scoring less stays behind every sorted one.
  // Every quiet move also collects 2 * (-1) + 3 * (-1) from the sentinel tables.
  th->butterflyHistory[WHITE][from_to(mv("e1f1"))] = -3000 + 5;
  th->butterflyHistory[WHITE][from_to(mv("d1a1"))] = -3000 + 4;
  th->butterflyHistory[WHITE][from_to(mv("d1b1"))] = 1000;
  const Strings order = main_order(MoveNone, 1, MoveNone, MoveNone, MoveNone);
  const std::size_t first = index_of(order, "d1b1"), atLimit = index_of(order, "e1f1"),
                    below = index_of(order, "d1a1");
  EXPECT_EQ(first, 1u);  // right after the good capture
  // e1f1 ends the sorted prefix; only the losing captures follow the unsorted d1a1.
  EXPECT_EQ(atLimit, order.size() - 5);
  EXPECT_EQ(below, order.size() - 4);
}

TEST_F(PickerTest, EvasionsCapturesFirstByVictimThenAttacker) {
  // The knight on f6 checks the black king; the e7 pawn and the d4 queen can take it.
  set("4k3/4pp2/5N2/8/3q4/8/8/4K3 b - - 0 1");
  ASSERT_TRUE(pos.checkers());
  const Strings order = main_order(MoveNone, 3, MoveNone, MoveNone, MoveNone);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "e7f6");  // 781 - 1
  EXPECT_EQ(order[1], "d4f6");  // 781 - 5
  EXPECT_EQ(order.size(), MoveList<Legal>(pos).size());
}

TEST_F(PickerTest, EnPassantEvasionScoresAsACaptureOfNothing) {
  // e2e4 gave check; dxe3 en passant removes the checker, and so does Kxe4. The
  // en-passant destination is empty, so it scores 0 - 1 and comes after Kxe4
  // (126 - 6), but before every non-capture.
  set("8/8/8/3k4/3pP3/8/8/4K3 b - e3 0 1");
  ASSERT_TRUE(pos.checkers());
  const Strings order = main_order(MoveNone, 3, MoveNone, MoveNone, MoveNone);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "d5e4");
  EXPECT_EQ(order[1], "d4e3");
  EXPECT_EQ(order.size(), MoveList<Legal>(pos).size());
}

TEST_F(PickerTest, ProbCutUsesTheFloorOf126) {
  // An undefended pawn: SEE 126 reaches the floor.
  set("4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1");
  EXPECT_EQ(probcut_order(MoveNone, 0), Strings{"e4d5"});

  // An even trade (PxP, recaptured by a pawn) has SEE 0: it passes threshold 0
  // but not the floor of 126.
  set("4k3/8/2p5/3p4/4P3/8/8/4K3 w - - 0 1");
  EXPECT_TRUE(pos.see_ge(mv("e4d5"), 0));
  EXPECT_TRUE(probcut_order(MoveNone, 0).empty());
  // As the table move it is judged against the threshold itself.
  EXPECT_EQ(probcut_order(mv("e4d5"), 0), Strings{"e4d5"});
  EXPECT_TRUE(probcut_order(mv("e4d5"), 1).empty());
  // A quiet table move is no ProbCut candidate.
  EXPECT_TRUE(probcut_order(mv("e1e2"), -1000).empty());
}

TEST_F(PickerTest, QuiescenceDepthsDecideChecksAndRecaptures) {
  // White can capture on d5 (the last move's square) and on b7, and has quiet checks.
  set("4k3/1p6/8/3p4/4P3/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(qsearch_order(MoveNone, 0, D5), (Strings{"e4d5", "a1a8"}));  // quiet check at depth 0
  const Strings atMinusOne = qsearch_order(MoveNone, -1, D5);
  EXPECT_EQ(atMinusOne, (Strings{"e4d5"}));
  const Strings atMinusFive = qsearch_order(MoveNone, -5, B7);
  EXPECT_TRUE(atMinusFive.empty());  // no capture lands on b7
  EXPECT_EQ(qsearch_order(MoveNone, -5, D5), (Strings{"e4d5"}));
  // A table move off the recapture square is not tried below depth -4 ...
  EXPECT_TRUE(qsearch_order(mv("a1a8"), -5, B7).empty());
  // ... but is tried first at shallower depths.
  EXPECT_EQ(qsearch_order(mv("a1a8"), -1, D5), (Strings{"a1a8", "e4d5"}));
}

TEST(PartialInsertionSort, SortsThePrefixAboveTheLimitStably) {
  auto run = [](std::vector<int> scores, int limit) {
    std::vector<ExtMove> v;
    for (std::size_t i = 0; i < scores.size(); ++i) v.push_back({Move(i + 1), scores[i]});
    partial_insertion_sort(v.data(), v.data() + v.size(), limit);
    std::vector<int> ids;
    for (const ExtMove& m : v) ids.push_back(int(m.move));
    return ids;
  };
  // Ties keep their order (ids 2 and 4 both score 5).
  EXPECT_EQ(run({1, 5, 3, 5, 9}, -100), (std::vector<int>{5, 2, 4, 3, 1}));
  // Entries below the limit stay behind the prefix; the first entry always belongs to it.
  EXPECT_EQ(run({-50, 10, -60, 20}, 0), (std::vector<int>{4, 2, 1, 3}));
  // A score equal to the limit is sorted in.
  EXPECT_EQ(run({0, -10, -20, -30}, -20), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(run({-30, -20}, -20), (std::vector<int>{2, 1}));
  EXPECT_EQ(run({}, 0), (std::vector<int>{}));
  EXPECT_EQ(run({7}, 100), (std::vector<int>{1}));
}

// Over many positions, with table moves and refutations drawn from this
// position, from other positions and from random bits: the picker returns
// every legal move exactly once and nothing else.
TEST_F(PickerTest, ReturnsEachLegalMoveExactlyOnce) {
  std::ifstream in(std::string(VELMORA_TEST_DATA) + "/standard.epd");
  ASSERT_TRUE(in) << "missing tests/data/standard.epd";
  std::vector<std::string> fens;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) fens.push_back(line.substr(0, line.find(';')));

  std::mt19937 rng(12345);
#ifdef VELMORA_SANITIZED
  const std::size_t limit = 60;
#else
  const std::size_t limit = fens.size();
#endif
  std::vector<Move> foreign;
  for (std::size_t i = 0; i < std::min(limit, fens.size()); ++i) {
    set(fens[i]);
    // Walk a few random plies so checks and odd positions show up too.
    for (int ply = 0; ply < int(rng() % 6); ++ply) {
      MoveList<Legal> ml(pos);
      if (!ml.size()) break;
      const Move m = ml.begin()[rng() % ml.size()].move;
      states.emplace_back();
      pos.do_move(m, states.back());
    }
    MoveList<Legal> legal(pos);
    std::set<Move> expected;
    for (const ExtMove& m : legal) expected.insert(m.move);

    auto pick_any = [&]() -> Move {
      switch (rng() % 4) {
        case 0: return legal.size() ? legal.begin()[rng() % legal.size()].move : MoveNone;
        case 1: return foreign.empty() ? MoveNone : foreign[rng() % foreign.size()];
        case 2: return Move(rng() & 0xFFFF);
        default: return MoveNone;
      }
    };

    for (int trial = 0; trial < 4; ++trial) {
      // The search keeps the two killers distinct (or both empty).
      Move killers[2] = {pick_any(), pick_any()};
      if (killers[1] == killers[0]) killers[1] = MoveNone;
      const Depth d = Depth(rng() % 12) - 1;
      MovePicker mp(pos, pick_any(), d, &th->butterflyHistory, &th->captureHistory, contHist,
                    pick_any(), killers);
      std::multiset<Move> got;
      for (Move m; (m = mp.next_move()) != MoveNone && got.size() < 300;) got.insert(m);
      ASSERT_EQ(got.size(), expected.size()) << pos.fen();
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << pos.fen();

      // The quiescence picker returns only legal moves, never twice.
      MovePicker qp(pos, pick_any(), Depth(-(int(rng() % 7))), &th->butterflyHistory,
                    &th->captureHistory, contHist, Square(rng() % 64));
      std::set<Move> qgot;
      for (Move m; (m = qp.next_move()) != MoveNone && qgot.size() < 300;) {
        EXPECT_TRUE(expected.count(m)) << pos.fen();
        EXPECT_TRUE(qgot.insert(m).second) << pos.fen();
      }

      // ProbCut: legal captures that win at least the floor, each once.
      if (!pos.checkers()) {
        const Value threshold = Value(int(rng() % 400) - 200);
        const Move ttm = pick_any();
        MovePicker pp(pos, ttm, threshold, &th->captureHistory);
        std::set<Move> pgot;
        for (Move m; (m = pp.next_move()) != MoveNone && pgot.size() < 300;) {
          EXPECT_TRUE(expected.count(m)) << pos.fen();
          EXPECT_TRUE(pgot.insert(m).second) << pos.fen();
          EXPECT_TRUE(pos.capture(m)) << pos.fen();
          EXPECT_TRUE(pos.see_ge(m, m == ttm ? threshold : std::max(threshold, Value(126))))
              << pos.fen();
        }
      }
    }
    for (const ExtMove& m : legal) foreign.push_back(m.move);
  }
}

}  // namespace
