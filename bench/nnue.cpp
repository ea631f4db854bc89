// Network evaluation hot paths on a generated network, for the AVX2 and the
// plain arithmetic side by side:
//   Update      - the incremental update of both sides after one move, plus the layers
//   Refresh     - both sides' sums from scratch (all rows)
//   Evaluate    - a whole evaluation of a state whose sums are not known; its refresh
//                 starts from the thread's last sums for the same king squares
//   Layers      - clamp and the layer stack alone, sums already known
//   Affine1     - the first layer alone, on each of its paths (blocks added in
//                 16 bits 1, 2 or 4 at a time, as the weights allow)

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_kernels.h"
#include "eval/nnue/nnue_network.h"
#include "../tests/nnue/random_network.h"

namespace {

using namespace Torvane;
using namespace Torvane::Eval::NNUE;

const char* const MiddleGame = "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8";

struct Setup {
  Setup() {
    PSQT::init();
    Bitboards::init();
    Position::init();
    const auto net = VelmoraTest::PlainNetwork::random(1, VelmoraTest::PlainNetwork::Scale::Typical);
    std::istringstream in(net.serialize());
    loaded = load_eval("bench.nnue", in);
    Eval::useNNUE = true;
  }
  bool loaded = false;
};

bool ready() {
  static Setup setup;
  return setup.loaded;
}

// The typical moves of a middle game: a quiet move, a capture, a king move.
Move find_move(const Position& pos, int kind) {
  for (const auto& m : MoveList<Legal>(pos)) {
    const Move move = m;
    const bool capture = pos.capture(move);
    const bool king = type_of(pos.moved_piece(move)) == KING;
    if ((kind == 0 && !capture && !king) || (kind == 1 && capture) || (kind == 2 && king)) return move;
  }
  return MoveNone;
}

template <typename Kernels>
void Update(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("network did not load");
  StateInfo root;
  Position pos;
  pos.set(MiddleGame, false, &root, nullptr);
  evaluate_with<Kernels>(pos, true);
  const Move m = find_move(pos, int(state.range(0)));
  auto child = std::make_unique<StateInfo>();
  for (auto _ : state) {
    pos.do_move(m, *child);
    benchmark::DoNotOptimize(evaluate_with<Kernels>(pos, true));
    pos.undo_move(m);
  }
  state.SetLabel(state.range(0) == 0 ? "quiet move" : state.range(0) == 1 ? "capture" : "king move");
}

template <typename Kernels>
void Refresh(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("network did not load");
  StateInfo root;
  Position pos;
  pos.set(MiddleGame, false, &root, nullptr);
  auto acc = std::make_unique<Accumulator>();
  for (auto _ : state) {
    featureTransformer->refresh_accumulator<Kernels>(pos, WHITE, *acc);
    featureTransformer->refresh_accumulator<Kernels>(pos, BLACK, *acc);
    benchmark::DoNotOptimize(acc->sums[0][0]);
  }
}

template <typename Kernels>
void Evaluate(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("network did not load");
  StateInfo root;
  Position pos;
  pos.set(MiddleGame, false, &root, nullptr);
  for (auto _ : state) {
    root.accumulator.computed[WHITE] = root.accumulator.computed[BLACK] = false;
    benchmark::DoNotOptimize(evaluate_with<Kernels>(pos, true));
  }
}

template <typename Kernels>
void Layers(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("network did not load");
  StateInfo root;
  Position pos;
  pos.set(MiddleGame, false, &root, nullptr);
  evaluate_with<Kernels>(pos, true);
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_with<Kernels>(pos, true));
}

template <typename Kernels>
void Affine1(benchmark::State& state) {
  const int group = int(state.range(0));
  VelmoraTest::Xorshift rng(5);
  alignas(64) static std::int32_t biases[L1Outputs];
  alignas(64) static std::int8_t weights[L1Outputs * L1Inputs];
  alignas(64) static std::uint8_t in[L1Inputs];
  const int limit = group == 4 ? FourBlockWeightBound : group == 2 ? TwoBlockWeightBound : 127;
  for (auto& b : biases) b = std::int32_t(rng.range(-5000, 5000));
  for (auto& w : weights) w = std::int8_t(rng.range(-limit, limit));
  for (auto& x : in) x = std::uint8_t(rng.range(0, 2) ? 0 : rng.range(1, 127));
  std::int32_t out[L1Outputs];
  for (auto _ : state) {
    Kernels::affine1(biases, weights, in, out, group);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(group) + " block(s) in 16 bits");
}

BENCHMARK_TEMPLATE(Update, PlainKernels)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(Refresh, PlainKernels);
BENCHMARK_TEMPLATE(Evaluate, PlainKernels);
BENCHMARK_TEMPLATE(Layers, PlainKernels);
BENCHMARK_TEMPLATE(Affine1, PlainKernels)->Arg(1);
#if defined(__AVX2__)
BENCHMARK_TEMPLATE(Update, Avx2Kernels)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(Refresh, Avx2Kernels);
BENCHMARK_TEMPLATE(Evaluate, Avx2Kernels);
BENCHMARK_TEMPLATE(Layers, Avx2Kernels);
BENCHMARK_TEMPLATE(Affine1, Avx2Kernels)->Arg(1)->Arg(2)->Arg(4);
#endif

}  // namespace

BENCHMARK_MAIN();
