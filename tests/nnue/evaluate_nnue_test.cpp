// Network evaluation on real positions: the incremental accumulators equal a
// refresh along random games, the evaluation equals a slow reference written
// from the definition, and the AVX2 and plain arithmetic agree layer by layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/half_ka_v2_hm.h"
#include "eval/nnue/nnue_network.h"
#include "frontend/notation.h"
#include "nnue/random_network.h"
#include "test_board.h"

namespace {

using namespace Torvane;
using namespace Torvane::Eval::NNUE;
using VelmoraTest::PlainNetwork;
using VelmoraTest::ReferenceResult;
using VelmoraTest::Xorshift;

#if defined(VELMORA_SANITIZED)
constexpr int GamesPerStart = 2;
constexpr int PliesPerGame = 40;
#else
constexpr int GamesPerStart = 12;
constexpr int PliesPerGame = 120;
#endif

struct Start {
  const char* fen;
  bool chess960;
};

// Castling both ways for both colours, en passant, promotions with and without
// capture, under-promotions, Chess960 castlings whose squares overlap.
const Start Starts[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
    {"rnnbkrbq/pppppppp/8/8/8/8/PPPPPPPP/RNNBKRBQ w FAfa - 0 1", true},
    {"b1q2rkr/ppp2pnp/n2p1b2/6Q1/3P4/6P1/PP2PP1P/BN1BNRKR w HFhf - 1 8", true},
    {"rb1k4/ppp1p2r/3p4/7p/b6n/6QP/P1BqPP1N/R2KN2R w HAa - 0 16", true},
    {"rqnknr1b/1ppp2pp/8/p4p2/3N4/8/QPPpP1PP/1K1RNR1B w fa a6 0 8", true},
};

std::array<int, 64> board_of(const Position& pos) {
  std::array<int, 64> b{};
  for (int s = 0; s < 64; ++s) b[std::size_t(s)] = int(pos.piece_on(Square(s)));
  return b;
}

// Both perspectives of `acc` against a refresh of the position as it stands.
template <typename Kernels>
::testing::AssertionResult equals_refresh(const Position& pos, const Accumulator& acc) {
  auto fresh = std::make_unique<Accumulator>();
  const std::size_t liveBytes = std::size_t(featureTransformer->activeLanes) * sizeof acc.sums[0][0];
  for (Color c : {WHITE, BLACK}) {
    featureTransformer->refresh_accumulator<Kernels>(pos, c, *fresh);
    if (!acc.computed[c]) return ::testing::AssertionFailure() << "perspective " << c << " not computed";
    if (std::memcmp(acc.sums[c], fresh->sums[c], liveBytes) != 0)
      return ::testing::AssertionFailure() << "sums of perspective " << c << " differ from a refresh";
    if (std::memcmp(acc.psqtSums[c], fresh->psqtSums[c], sizeof acc.psqtSums[c]) != 0)
      return ::testing::AssertionFailure() << "psqt sums of perspective " << c << " differ from a refresh";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult equals_reference(const EvalDetail& d, const ReferenceResult& r) {
  if (d.bucket != r.bucket) return ::testing::AssertionFailure() << "bucket " << d.bucket << " vs " << r.bucket;
  for (int i = 0; i < 2048; ++i)
    if (d.features[i] != r.features[i]) return ::testing::AssertionFailure() << "feature " << i;
  for (int i = 0; i < 8; ++i)
    if (d.stack.h1[i] != r.h1[i] || d.stack.a1[i] != r.a1[i])
      return ::testing::AssertionFailure() << "layer 1 output " << i;
  for (int i = 0; i < 32; ++i)
    if (d.stack.h2[i] != r.h2[i] || d.stack.a2[i] != r.a2[i])
      return ::testing::AssertionFailure() << "layer 2 output " << i;
  if (d.psqt != r.psqt) return ::testing::AssertionFailure() << "psqt " << d.psqt << " vs " << r.psqt;
  if (d.positional != r.positional)
    return ::testing::AssertionFailure() << "positional " << d.positional << " vs " << r.positional;
  return ::testing::AssertionSuccess();
}

class NetworkEvaluation : public ::testing::Test {
 protected:
  enum class Rows { Own, SharedButTwo, Shared, PerRank };
  // `liveLanes` below 1024 zeroes the transformer from that lane on; `stray`
  // then puts one non-zero weight back into lane 1000 of one row.
  static void load(PlainNetwork::Scale scale, std::uint64_t seed, Rows rows = Rows::Own,
                   int liveLanes = PlainNetwork::Half, bool stray = false) {
    net = std::make_unique<PlainNetwork>(PlainNetwork::random(seed, scale));
    if (rows == Rows::PerRank) net->share_rows_per_rank();
    else if (rows != Rows::Own) net->share_bucket_rows(rows == Rows::SharedButTwo);
    if (liveLanes < PlainNetwork::Half) net->zero_lanes_from(liveLanes);
    if (stray) net->weights[(704 * 31 + 700) * std::size_t(PlainNetwork::Half) + 1000] = 1;
    std::istringstream in(net->serialize());
    ASSERT_TRUE(load_eval("evaluation-test.nnue", in));
  }
  void SetUp() override { Eval::useNNUE = true; }  // move making records piece changes only then
  void TearDown() override { Eval::useNNUE = false; }
  static void TearDownTestSuite() { net.reset(); }

  // Plays random games from every start; at random plies (so updates span
  // several states) evaluates with the given arithmetic and checks the state's
  // accumulator and the result. Returns the number of positions checked.
  template <typename Kernels>
  static int play_and_check(std::uint64_t seed) {
    Xorshift rng(seed);
    int checked = 0;
    for (const Start& start : Starts)
      for (int game = 0; game < GamesPerStart; ++game) {
        std::deque<StateInfo> states(1);
        Position pos;
        pos.set(start.fen, start.chess960, &states.back(), nullptr);
        std::vector<Move> played;  // MoveNull for a null move
        for (int ply = 0; ply < PliesPerGame; ++ply) {
          const MoveList<Legal> moves(pos);
          // Sometimes step back, so later evaluations start from states computed
          // on another line.
          if (!played.empty() && (moves.size() == 0 || rng.range(0, 9) == 0)) {
            const int back = int(rng.range(1, std::min<int>(4, int(played.size()))));
            for (int i = 0; i < back; ++i) {
              const Move m = played.back();
              played.pop_back();
              if (m == MoveNull) pos.undo_null_move();
              else pos.undo_move(m);
              states.pop_back();
            }
          } else if (moves.size() == 0)
            break;
          else {
            states.emplace_back();
            if (!pos.checkers() && rng.range(0, 11) == 0) {
              pos.do_null_move(states.back());
              played.push_back(MoveNull);
            } else {
              // Prefer the moves that change several features.
              Move m = moves.begin()[rng.range(0, int(moves.size()) - 1)];
              for (int tries = 0; tries < 3 && type_of(m) == Normal && !pos.capture(m); ++tries)
                m = moves.begin()[rng.range(0, int(moves.size()) - 1)];
              pos.do_move(m, states.back());
              played.push_back(m);
            }
          }
          if (rng.range(0, 2) == 0) continue;  // leave this state uncomputed for now

          auto detail = std::make_unique<EvalDetail>();
          const bool adjusted = rng.range(0, 1) == 1;
          const Value v = evaluate_with<Kernels>(pos, adjusted, detail.get());
          EXPECT_TRUE(equals_refresh<PlainKernels>(pos, pos.state()->accumulator)) << pos.fen();
          auto ref = std::make_unique<ReferenceResult>();
          VelmoraTest::reference_evaluate(*net, board_of(pos), int(pos.side_to_move()), adjusted, *ref);
          EXPECT_TRUE(equals_reference(*detail, *ref)) << pos.fen();
          EXPECT_EQ(v, ref->value) << pos.fen();
          ++checked;
          if (::testing::Test::HasFailure()) return checked;
        }
      }
    return checked;
  }

  static std::unique_ptr<PlainNetwork> net;
};

std::unique_ptr<PlainNetwork> NetworkEvaluation::net;

TEST_F(NetworkEvaluation, IncrementalEqualsRefreshAndReferenceAlongRandomGames) {
  load(PlainNetwork::Scale::Typical, 3);
  EXPECT_GT(play_and_check<ActiveKernels>(101), 100);
}

TEST_F(NetworkEvaluation, PlainArithmeticEqualsReferenceToo) {
  load(PlainNetwork::Scale::Typical, 3);
  EXPECT_GT(play_and_check<PlainKernels>(202), 100);
}

TEST_F(NetworkEvaluation, RowsSharedAcrossKingBucketsEvaluateAsTheFileSays) {
  // The engine keeps such rows once and reads them through a row map; the
  // reference reads the file's rows of every bucket. When every bucket shares
  // them, king moves that do not mirror the view are updated, not refreshed.
  // (The row map and the walk are the same code for both arithmetics: one
  // network each keeps the sanitizer builds short.)
  load(PlainNetwork::Scale::Typical, 8, Rows::SharedButTwo);
  ASSERT_LT(featureTransformer->distinctRows, 1000);
  ASSERT_FALSE(featureTransformer->buckets_share_rows());
  EXPECT_GT(play_and_check<ActiveKernels>(404), 100);

  load(PlainNetwork::Scale::Typical, 9, Rows::Shared);
  ASSERT_TRUE(featureTransformer->buckets_share_rows());
  EXPECT_GT(play_and_check<PlainKernels>(407), 100);
}

TEST_F(NetworkEvaluation, KingMovesWithinAGroupOfBucketsWithTheSameRowsAreUpdates) {
  // Buckets share rows per rank of king squares: a king move along its rank
  // (on its side of the board) keeps the rows, one to another rank does not.
  load(PlainNetwork::Scale::Typical, 10, Rows::PerRank);
  ASSERT_FALSE(featureTransformer->buckets_share_rows());
  for (int b = 0; b < KingBucketCount; ++b)
    ASSERT_EQ(featureTransformer->bucketRowGroup[b], b / 4 * 4) << "bucket " << b;

  // Ke1-f1 stays in its group, Ke1-e2 leaves it, Ke1-d1 mirrors the view.
  const struct {
    const char* move;
    bool refresh;
  } cases[] = {{"e1f1", false}, {"e1e2", true}, {"e1d1", true}};
  for (const auto& c : cases) {
    StateInfo states[2];
    Position pos;
    pos.set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, &states[0], nullptr);
    std::string text = c.move;
    const Move m = UCI::to_move(pos, text);
    ASSERT_NE(m, MoveNone) << c.move;
    pos.do_move(m, states[1]);
    EXPECT_EQ(featureTransformer->needs_refresh(pos.state(), WHITE), c.refresh) << c.move;
    EXPECT_FALSE(featureTransformer->needs_refresh(pos.state(), BLACK)) << c.move;
  }

  EXPECT_GT(play_and_check<ActiveKernels>(408), 100);
  EXPECT_GT(play_and_check<PlainKernels>(409), 100);
}

TEST_F(NetworkEvaluation, UnusedTransformerLanesAreLeftOutExactly) {
  // A network trained narrower than the file has its upper lanes zero in every
  // bias and row; the engine then computes only the live chunks of lanes. The
  // reference computes all of them, so every layer must still agree.
  const struct {
    int liveLanes;
    bool stray;
    int activeLanes;
  } cases[] = {{300, false, 384}, {256, false, 256}, {256, true, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "live lanes " << c.liveLanes << (c.stray ? " with a stray weight" : ""));
    load(PlainNetwork::Scale::Typical, 12, Rows::Shared, c.liveLanes, c.stray);
    ASSERT_EQ(featureTransformer->activeLanes, c.activeLanes);
    if (c.stray) continue;  // the full width is what every other test runs
    EXPECT_GT(play_and_check<ActiveKernels>(505), 100);
    EXPECT_GT(play_and_check<PlainKernels>(506), 100);
  }
}

TEST_F(NetworkEvaluation, RowsThatFitInBytesAreReadAsBytes) {
  // The transformer weights of a trained network fit in a byte, so the engine
  // keeps its distinct rows as bytes too. One weight beyond a byte keeps them all
  // at 16 bits. The random typical network's weights are small; one king row
  // (it is in every position) gets the weight under test in lane 77.
  const struct {
    std::int16_t weight;
    bool bytes;
  } cases[] = {{-128, true}, {127, true}, {128, false}, {-129, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "weight " << c.weight);
    net = std::make_unique<PlainNetwork>(PlainNetwork::random(14, PlainNetwork::Scale::Typical));
    net->share_bucket_rows(false);
    for (std::size_t bucket = 0; bucket < 32; ++bucket)
      net->weights[(704 * bucket + 640 + 4) * std::size_t(PlainNetwork::Half) + 77] = c.weight;
    std::istringstream in(net->serialize());
    ASSERT_TRUE(load_eval("byte-rows-test.nnue", in));
    EXPECT_EQ(featureTransformer->byteRows != nullptr, c.bytes);
    EXPECT_EQ(featureTransformer->wideRows != nullptr, !c.bytes) << "one copy of the rows, in one form";
    if (c.weight != -128) continue;  // the other typical and extreme tests run both forms
    EXPECT_GT(play_and_check<ActiveKernels>(507), 100);
    EXPECT_GT(play_and_check<PlainKernels>(508), 100);
  }
}

TEST_F(NetworkEvaluation, ExtremeParametersWrapTheSameWayEverywhere) {
  // Full-range values: sums wrap, clamps saturate, the blend needs 64 bits.
  load(PlainNetwork::Scale::Extreme, 4);
  EXPECT_GT(play_and_check<PlainKernels>(303), 100);
  if (HasAvx2Kernels) {
    EXPECT_GT(play_and_check<ActiveKernels>(304), 100);
  }
}

#if defined(__AVX2__)
TEST_F(NetworkEvaluation, Avx2AndPlainAgreeOnEveryLayerOfThousandsOfPositions) {
  for (auto scale : {PlainNetwork::Scale::Typical, PlainNetwork::Scale::Extreme}) {
    load(scale, 5);
    Xorshift rng(77);
    int positions = 0;
    for (const Start& start : Starts)
      for (int game = 0; game < GamesPerStart; ++game) {
        // The same game on two boards, one per arithmetic, so each keeps its own
        // incremental accumulators.
        std::deque<StateInfo> sa(1), sp(1);
        Position a, p;
        a.set(start.fen, start.chess960, &sa.back(), nullptr);
        p.set(start.fen, start.chess960, &sp.back(), nullptr);
        for (int ply = 0; ply < PliesPerGame; ++ply) {
          const MoveList<Legal> moves(a);
          if (moves.size() == 0) break;
          sa.emplace_back();
          sp.emplace_back();
          if (!a.checkers() && rng.range(0, 15) == 0) {
            a.do_null_move(sa.back());
            p.do_null_move(sp.back());
          } else {
            const Move m = moves.begin()[rng.range(0, int(moves.size()) - 1)];
            a.do_move(m, sa.back());
            p.do_move(m, sp.back());
          }
          if (rng.range(0, 3) == 0) continue;
          auto da = std::make_unique<EvalDetail>(), dp = std::make_unique<EvalDetail>();
          const Value va = evaluate_with<Avx2Kernels>(a, true, da.get());
          const Value vp = evaluate_with<PlainKernels>(p, true, dp.get());
          const Accumulator &xa = a.state()->accumulator, &xp = p.state()->accumulator;
          ASSERT_EQ(std::memcmp(xa.sums, xp.sums, sizeof xa.sums), 0) << a.fen();
          ASSERT_EQ(std::memcmp(xa.psqtSums, xp.psqtSums, sizeof xa.psqtSums), 0) << a.fen();
          ASSERT_EQ(std::memcmp(da->features, dp->features, sizeof da->features), 0) << a.fen();
          ASSERT_TRUE(std::equal(da->stack.h1, da->stack.h1 + 8, dp->stack.h1)) << a.fen();
          ASSERT_TRUE(std::equal(da->stack.a1, da->stack.a1 + 32, dp->stack.a1)) << a.fen();
          ASSERT_TRUE(std::equal(da->stack.h2, da->stack.h2 + 32, dp->stack.h2)) << a.fen();
          ASSERT_TRUE(std::equal(da->stack.a2, da->stack.a2 + 32, dp->stack.a2)) << a.fen();
          ASSERT_EQ(da->stack.output, dp->stack.output) << a.fen();
          ASSERT_EQ(da->psqt, dp->psqt) << a.fen();
          ASSERT_EQ(va, vp) << a.fen();
          ++positions;
        }
      }
#if !defined(VELMORA_SANITIZED)
    EXPECT_GE(positions, 2000);
#endif
  }
}
#endif

TEST_F(NetworkEvaluation, ScriptedLinesWithEveryKindOfMove) {
  // Each special move at least once, evaluated every ply and every other ply.
  const struct {
    const char* fen;
    bool chess960;
    const char* moves;
  } lines[] = {
      // Castling both ways for both colours, then king moves.
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", false, "e1g1 e8c8 g1h1 c8b8 a1d1 h8g8"},
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", false, "e1c1 e8g8 c1b1 g8h8"},
      // En passant for both colours.
      {"4k3/3p4/8/4P3/2p5/8/1P6/4K3 w - - 0 1", false, "b2b4 c4b3 e1e2 d7d5 e5d6"},
      // Promotions with and without capture, under-promotion.
      {"1n6/P6P/4k3/8/8/4K3/p6p/1N6 w - - 0 1", false, "a7b8q a2b1n h7h8r h2h1b"},
      // Chess960 castlings: the king landing on its rook's square, or already on its target.
      {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true, "e1g1 e8b8 g1h1 c8b8"},
      {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true, "e1b1 e8g8"},
      {"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1", true, "g1h1 g8b8"},
  };
  load(PlainNetwork::Scale::Typical, 3);
  for (int every : {1, 2})
    for (const auto& line : lines) {
      std::deque<StateInfo> states(1);
      Position pos;
      pos.set(line.fen, line.chess960, &states.back(), nullptr);
      std::istringstream ms(line.moves);
      int ply = 0;
      for (std::string text; ms >> text; ++ply) {
        const Move m = UCI::to_move(pos, text);
        ASSERT_NE(m, MoveNone) << text << " in " << pos.fen();
        states.emplace_back();
        pos.do_move(m, states.back());
        if (ply % every) continue;
        auto d = std::make_unique<EvalDetail>();
        const Value v = evaluate_with<ActiveKernels>(pos, true, d.get());
        EXPECT_TRUE(equals_refresh<PlainKernels>(pos, pos.state()->accumulator)) << text << ": " << pos.fen();
        auto ref = std::make_unique<ReferenceResult>();
        VelmoraTest::reference_evaluate(*net, board_of(pos), int(pos.side_to_move()), true, *ref);
        EXPECT_EQ(v, ref->value) << text << ": " << pos.fen();
      }
    }
}

TEST_F(NetworkEvaluation, WalkUpdatesTheNearestStateAndSkipsTheOnesBetween) {
  load(PlainNetwork::Scale::Typical, 3);
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(Torvane::Test::StartFen, false, &states.back(), nullptr);
  evaluate(pos);
  const char* line[] = {"g1f3", "g8f6", "b1c3", "e7e6", "e2e3", "e8e7"};
  for (const char* text : line) {
    for (const auto& m : MoveList<Legal>(pos)) {
      const Move move = m;
      const std::string s = std::string(1, char('a' + file_of(from_sq(move)))) + char('1' + rank_of(from_sq(move))) +
                            char('a' + file_of(to_sq(move))) + char('1' + rank_of(to_sq(move)));
      if (s == text) {
        states.emplace_back();
        pos.do_move(move, states.back());
        break;
      }
    }
  }
  ASSERT_EQ(states.size(), 7u);
  // The last move is Black's king: Black refreshes, White walks back to the
  // root, computing the first state after it and the current one only.
  evaluate(pos);
  EXPECT_TRUE(equals_refresh<PlainKernels>(pos, states[6].accumulator));
  EXPECT_TRUE(states[1].accumulator.computed[WHITE]);
  for (int i = 2; i <= 5; ++i) EXPECT_FALSE(states[std::size_t(i)].accumulator.computed[WHITE]) << i;
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(states[std::size_t(i)].accumulator.computed[BLACK]) << i;

  // A null move copies the parent's sums.
  states.emplace_back();
  pos.do_null_move(states.back());
  evaluate(pos);
  EXPECT_EQ(std::memcmp(states[7].accumulator.sums, states[6].accumulator.sums, sizeof states[6].accumulator.sums), 0);
  EXPECT_EQ(std::memcmp(states[7].accumulator.psqtSums, states[6].accumulator.psqtSums,
                        sizeof states[6].accumulator.psqtSums), 0);
}

TEST_F(NetworkEvaluation, RefreshReusesOnlySumsOfTheSameKingSquareAndParameters) {
  // Three positions with the white king on e1 and different other pieces: each
  // refresh starts from the previous one's sums and must still equal a full one.
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "4k3/8/8/3q4/8/8/PPP5/4K2R w K - 0 1",
      "r3k2r/1b6/8/8/8/8/5PPP/R3K3 b Qkq - 0 1",
  };
  for (auto seed : {3u, 8u}) {
    // A new network must not inherit sums computed from the previous one.
    load(PlainNetwork::Scale::Typical, seed);
    for (const char* fen : fens) {
      StateInfo st;
      Position pos;
      pos.set(fen, false, &st, nullptr);
      auto acc = std::make_unique<Accumulator>();
      for (Color c : {WHITE, BLACK}) featureTransformer->refresh_cached<ActiveKernels>(pos, c, *acc);
      EXPECT_TRUE(equals_refresh<PlainKernels>(pos, *acc)) << fen << ", network " << seed;
    }
  }
}

TEST_F(NetworkEvaluation, BucketFollowsThePieceCount) {
  load(PlainNetwork::Scale::Typical, 3);
  const struct {
    const char* fen;
    int bucket;
  } cases[] = {
      {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", 0},
      {"8/8/4k3/8/8/3K4/8/7R w - - 0 1", 0},
      {"8/8/4k3/8/8/3K4/8/6RR w - - 0 1", 0},
      {"8/8/4k3/8/8/3K4/8/5RRR w - - 0 1", 1},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7},
      // Not a legal position, but FEN can say it: more than 32 pieces use the
      // last stack instead of reading past the eight.
      {"qqqqkqqq/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/QQQQKQQQ w - - 0 1", 7},
  };
  for (const auto& c : cases) {
    StateInfo st;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    EXPECT_EQ(bucket_of(pos), c.bucket) << c.fen;
    auto d = std::make_unique<EvalDetail>();
    evaluate_with<ActiveKernels>(pos, false, d.get());
    EXPECT_EQ(d->bucket, c.bucket) << c.fen;
    auto ref = std::make_unique<ReferenceResult>();
    VelmoraTest::reference_evaluate(*net, board_of(pos), int(pos.side_to_move()), false, *ref);
    EXPECT_TRUE(equals_reference(*d, *ref)) << c.fen;
  }
}

TEST(NetworkBlend, TruncatesTowardZeroAndNeverOverflows) {
  const struct {
    std::int32_t psqt, positional;
    bool adjusted;
    Value expected;
  } cases[] = {
      {-7, 0, false, 0},
      {-17, 0, false, -1},
      {17, -1, false, 1},
      {100, 200, false, 18},
      {128, 0, true, 7},                       // 121 * 128 / 128 = 121, / 16 = 7
      {-100, 1000, true, (-12100 + 135000) / 128 / 16},
      {INT32_MAX, INT32_MAX, true, Value((std::int64_t(256) * INT32_MAX / 128) / 16)},
      {INT32_MIN, INT32_MIN, false, Value((std::int64_t(2) * INT32_MIN) / 16)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(blend(c.psqt, c.positional, c.adjusted), c.expected) << c.psqt << " " << c.positional;
}

TEST(NetworkFeatures, IndexMatchesTheDefinitionForEveryPieceSquareAndKing) {
  using F = Features::HalfKAv2_hm;
  for (Color p : {WHITE, BLACK})
    for (int k = 0; k < 64; ++k)
      for (int s = 0; s < 64; ++s)
        for (Piece pc : {W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING, B_PAWN, B_KNIGHT, B_BISHOP,
                         B_ROOK, B_QUEEN, B_KING}) {
          const std::uint32_t i = F::make_index(p, Square(s), pc, Square(k));
          ASSERT_EQ(int(i), VelmoraTest::reference_feature(int(p), s, int(pc), k)) << p << " " << k << " " << s;
          ASSERT_LT(i, F::Dimensions);
        }
  // A white king on d1 sees the board mirrored: its oriented square is e1, bucket 31.
  EXPECT_EQ(F::make_index(WHITE, D1, W_KING, D1), 4u + 640u + 704u * 31u);
  // Black's king on e8 is White's e1 seen upside down, not mirrored.
  EXPECT_EQ(F::make_index(BLACK, E8, B_KING, E8), 4u + 640u + 704u * 31u);
  EXPECT_EQ(F::make_index(WHITE, H8, W_KING, H8), 63u + 640u + 0u);
}

TEST(NetworkFeatures, ChangedIndicesFollowThePieceChanges) {
  using F = Features::HalfKAv2_hm;
  // Pawn b7 takes a rook on a8 and promotes to a queen: three changes.
  DirtyPiece dp;
  dp.count = 3;
  dp.piece[0] = W_PAWN, dp.from[0] = B7, dp.to[0] = SquareNone;
  dp.piece[1] = B_ROOK, dp.from[1] = A8, dp.to[1] = SquareNone;
  dp.piece[2] = W_QUEEN, dp.from[2] = SquareNone, dp.to[2] = A8;
  IndexList removed, added;
  F::append_changed_indices(G1, dp, WHITE, removed, added);
  ASSERT_EQ(removed.size, 2);
  ASSERT_EQ(added.size, 1);
  EXPECT_EQ(removed.values[0], F::make_index(WHITE, B7, W_PAWN, G1));
  EXPECT_EQ(removed.values[1], F::make_index(WHITE, A8, B_ROOK, G1));
  EXPECT_EQ(added.values[0], F::make_index(WHITE, A8, W_QUEEN, G1));

  // A null move changes nothing.
  DirtyPiece none{};
  none.count = 0;
  IndexList r2, a2;
  F::append_changed_indices(G1, none, BLACK, r2, a2);
  EXPECT_EQ(r2.size + a2.size, 0);
}

}  // namespace
