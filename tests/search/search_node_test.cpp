// Single nodes of the tree, searched outside a "go": the table cutoff rules,
// mate distance, the ply limit, repetitions, the quiescence stand pat and the
// tablebase scores inside the tree.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "frontend/notation.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"
#include "test_board.h"

using namespace Torvane;

namespace {

class SearchNode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PSQT::init();
    Bitboards::init();
    Position::init();
    Bitbases::init();
    Endgames::init();
    Eval::useNNUE = false;
    Threads.set(1);
  }
  static void TearDownTestSuite() { Threads.set(0); }

  void SetUp() override {
    Threads.stop = false;
    TT.clear();
    Threads.clear();
    Threads.main()->rootDepth = 1;
    Threads.main()->bestValue = ValueZero;  // what a context-free evaluation assumes
  }

  // fen, then the moves of a game played from it; pos is owned by the main thread.
  Position& setup(const std::string& fen, const std::string& moves = "") {
    std::string reason;
    EXPECT_TRUE(Position::validate_fen(fen, false, reason)) << fen << ": " << reason;
    states.reset(new std::deque<StateInfo>(1));
    pos.set(fen, false, &states->back(), Threads.main());
    std::istringstream in(moves);
    for (std::string m; in >> m;) {
      Move move = UCI::to_move(pos, m);
      EXPECT_NE(move, MoveNone) << m;
      states->emplace_back();
      pos.do_move(move, states->back());
    }
    return pos;
  }

  // Searches one node and reports the value and how many nodes it took.
  Value node(Value alpha, Value beta, Depth depth, int ply, bool pv = false) {
    Threads.main()->nodes = 0;
    Value v = Search::search_node(pos, alpha, beta, depth, ply, pv);
    nodes = Threads.main()->nodes.load();
    return v;
  }

  void store(Value v, Bound b, Depth d, Value ev = ValueNone) {
    bool found;
    TT.probe(pos.hash_key(), found)->save(pos.hash_key(), v, false, b, d, MoveNone, ev);
  }

  StateListPtr states;
  Position pos;
  std::uint64_t nodes = 0;
};

const char* Middlegame = "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - %d 60";

std::string with_clock(int r50) {
  char buf[128];
  std::snprintf(buf, sizeof buf, Middlegame, r50);
  return buf;
}

TEST_F(SearchNode, TableCutoffNeedsAFreshFiftyMoveCounter) {
  struct Case { int r50; bool cuts; };
  for (const Case& c : {Case{87, true}, Case{88, false}, Case{0, true}}) {
    TT.clear();
    setup(with_clock(c.r50));
    store(500, BoundLower, 20);
    Value v = node(99, 100, 3, 1);
    if (c.cuts) {
      EXPECT_EQ(v, 500) << c.r50;
      EXPECT_EQ(nodes, 1u) << c.r50;
    } else
      EXPECT_GT(nodes, 1u) << c.r50;
  }
}

TEST_F(SearchNode, TableCutoffRules) {
  struct Case { Value stored; Bound b; Depth d; Value alpha; bool cuts; const char* why; };
  const Case cases[] = {
      {0, BoundExact, 20, 0, false, "a stored draw never cuts when beta > 0"},
      {0, BoundExact, 20, -1, true, "with beta <= 0 it does"},
      {500, BoundUpper, 20, 99, false, "an upper bound cannot fail high"},
      {-500, BoundUpper, 20, 99, true, "but it can fail low"},
      {500, BoundLower, 3, 99, false, "the stored depth must exceed the node's"},
      {500, BoundLower, 4, 99, true, "one more is enough"},
  };
  setup(with_clock(0));
  for (const Case& c : cases) {
    TT.clear();
    store(c.stored, c.b, c.d);
    Value v = node(c.alpha, c.alpha + 1, 3, 1);
    if (c.cuts) {
      EXPECT_EQ(v, c.stored) << c.why;
      EXPECT_EQ(nodes, 1u) << c.why;
    } else
      EXPECT_GT(nodes, 1u) << c.why;
  }
}

TEST_F(SearchNode, MateDistanceAndPlyLimit) {
  setup(with_clock(0));
  // At ply 5 nothing can beat a mate in one from here.
  EXPECT_EQ(node(31994, 31995, 6, 5), 31994);
  EXPECT_EQ(nodes, 1u);
  bool found;
  TT.probe(pos.hash_key(), found);
  EXPECT_FALSE(found);

  // At the last ply the node is scored by the evaluation alone (0 in check).
  EXPECT_EQ(node(-100, -99, 6, MaxPly), Eval::evaluate(pos));
  setup("4k3/8/8/8/8/8/3q4/4K3 w - - 0 1");
  ASSERT_TRUE(pos.checkers());
  EXPECT_EQ(node(-100, -99, 6, MaxPly), 0);
}

// The evaluation reads the searching thread's tables and its best value (the
// early exits of the classical evaluation depend on it).
TEST_F(SearchNode, EvaluatesWithTheThreadsTablesAndBestValue) {
  Thread* th = Threads.main();
  setup("6k1/8/3q4/8/8/2N5/8/6K1 w - - 0 1");
  auto material = std::make_unique<Material::Table>();
  auto pawns = std::make_unique<Pawns::Table>();
  const Value v0 = Eval::classical(pos, Eval::Context{*material, *pawns, 0});
  const Value v4000 = Eval::classical(pos, Eval::Context{*material, *pawns, 4000});
  ASSERT_NE(v0, v4000);

  th->bestValue = 0;
  EXPECT_EQ(node(-100, -99, 6, MaxPly), v0);
  th->bestValue = 4000;
  EXPECT_EQ(node(-100, -99, 6, MaxPly), v4000);
  th->bestValue = -ValueInfinite;  // start of a search: never an early exit here
  EXPECT_EQ(node(-100, -99, 6, MaxPly), v4000);

  EXPECT_EQ(th->pawnsTable[pos.pawn_key()]->key, pos.pawn_key());
  EXPECT_EQ(th->materialTable[pos.material_key()]->key, pos.material_key());
}

TEST_F(SearchNode, MatedNodesAndMatingMoves) {
  setup("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1");  // checkmated
  EXPECT_EQ(node(-200, 200, 3, 3, true), mated_in(3));
  EXPECT_EQ(node(-200, -199, 0, 3), mated_in(3));  // in the quiescence search too
  EXPECT_EQ(node(-200, 200, -3, 7, true), mated_in(7));

  // A mating check needs no child search and cuts off at once. The window lies
  // above the static evaluation (no futility exit) and the depth allows all 17
  // moves before move-count pruning would skip quiet ones.
  setup("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  EXPECT_EQ(node(5000, 5001, 6, 2), mate_in(3));
  EXPECT_EQ(node(-ValueInfinite, ValueInfinite, 3, 2, true), mate_in(3));
}

TEST_F(SearchNode, UpcomingRepetitionWithBetaAtMostZeroIsADraw) {
  // Black can return to the start position with Nf6-g8.
  setup(Torvane::Test::StartFen, "g1f3 g8f6 f3g1");
  EXPECT_EQ(node(-1, 0, 4, 4), 0);
  EXPECT_EQ(nodes, 1u);
  bool found;
  TTEntry* e = TT.probe(pos.hash_key(), found);
  ASSERT_TRUE(found);
  EXPECT_EQ(e->value(), 0);
  EXPECT_EQ(e->bound(), BoundUpper);
  EXPECT_EQ(e->depth(), 4);
}

TEST_F(SearchNode, StandPatIsTheDampedEvaluation) {
  struct Case { int r50; int f; };
  for (const Case& c : {Case{0, 100}, Case{50, 50}, Case{99, 1}}) {
    TT.clear();
    setup(with_clock(c.r50));
    const Value e = Eval::evaluate(pos);
    // A window far below the evaluation: the side to move stands pat.
    Value v = node(-20000, -19999, 0, 1);
    EXPECT_EQ(v, e * c.f / 100) << c.r50;

    // The fail high is stored as a lower bound without depth, once.
    bool found;
    TTEntry* entry = TT.probe(pos.hash_key(), found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry->bound(), BoundLower);
    EXPECT_EQ(entry->depth(), DepthNone);
    EXPECT_EQ(entry->value(), v);
  }

  // Already in the table: the stored evaluation is used and nothing is written.
  TT.clear();
  setup(with_clock(0));
  store(ValueNone, BoundNone, DepthNone, 77);
  EXPECT_EQ(node(-20000, -19999, 0, 1), 77);
  bool found;
  EXPECT_EQ(TT.probe(pos.hash_key(), found)->bound(), BoundNone);
}

TEST_F(SearchNode, TablebaseScoresInsideTheTree) {
  Tablebases::init(std::string(VELMORA_SHARED_DIR) + "/syzygy");
  if (Tablebases::MaxCardinality < 3) {
    Tablebases::init("");
    GTEST_SKIP() << "no tablebases under " << VELMORA_SHARED_DIR << "/syzygy";
  }
  Tablebases::Cardinality = Tablebases::MaxCardinality;
  Tablebases::UseRule50 = true;

  struct Case { const char* fen; int ply; Value v; };
  const Case cases[] = {
      {"8/8/8/3k4/8/8/8/2Q1K3 w - - 0 1", 10, 21008 - 20 - 208},   // win: the opponent has one piece
      {"8/8/8/3k4/8/8/8/2Q1K3 b - - 0 1", 10, -21008 + 20 + 208},  // loss: we have one piece
      {"8/8/8/3k4/8/8/8/3NK3 w - - 0 1", 6, 0},                   // a draw
  };
  for (const Case& c : cases) {
    TT.clear();
    setup(c.fen);
    Threads.main()->tbHits = 0;
    EXPECT_EQ(node(-5000, 5000, 5, c.ply, true), c.v) << c.fen;
    EXPECT_EQ(nodes, 1u) << c.fen;
    EXPECT_EQ(Threads.main()->tbHits.load(), 1u) << c.fen;
  }

  // A counter that is not fresh means no probe (the children at depth 0 never probe).
  setup("8/8/8/3k4/8/8/8/2Q1K3 w - - 3 1");
  Threads.main()->tbHits = 0;
  node(-5000, 5000, 1, 10, true);
  EXPECT_EQ(Threads.main()->tbHits.load(), 0u);
  EXPECT_GT(nodes, 1u);

  Tablebases::Cardinality = 0;
  Tablebases::init("");
}

}  // namespace
