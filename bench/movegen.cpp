// Move generation and move making on a few typical positions.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"

using namespace Torvane;

namespace {

// Times move generation by type, making and unmaking moves, and a depth 4 perft. Each benchmark
// takes an index into this list as its argument, runs the shared initialisation, and sets up its
// own position before the timed loop starts.
const std::vector<std::string> Fens = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
};

void init_once() {
  // The static's initialiser runs once per process, however often the benchmarks call this.
  static bool done = [] {
    PSQT::init();
    Bitboards::init();
    Position::init();
    return true;
  }();
  (void)done;
}

template <GenType T>
void BM_Generate(benchmark::State& state) {
  init_once();
  StateInfo si;
  Position pos;
  pos.set(Fens[std::size_t(state.range(0))], false, &si, nullptr);
  ExtMove moves[MaxMoves];
  for (auto _ : state) {
    ExtMove* end = generate<T>(pos, moves);
    // Together with the clobber below, this makes the compiler treat the written moves as used, so
    // the stores into the buffer stay in the loop.
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
}
// DenseRange includes both ends, so 0 to 3 covers the four entries of Fens; a higher index would
// read past its end.
BENCHMARK_TEMPLATE(BM_Generate, Legal)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(BM_Generate, NonEvasions)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(BM_Generate, Captures)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(BM_Generate, QuietChecks)->DenseRange(0, 3);

// Makes and unmakes every legal move of the position once per iteration.
void BM_DoUndoMove(benchmark::State& state) {
  init_once();
  // One st serves every move, as each is undone before the next is made.
  StateInfo si, st;
  Position pos;
  pos.set(Fens[std::size_t(state.range(0))], false, &si, nullptr);
  // Generated once outside the loop, so only gives_check, do_move and undo_move are timed.
  const MoveList<Legal> moves(pos);
  for (auto _ : state)
    for (const auto& m : moves) {
      pos.do_move(m, st, pos.gives_check(m));
      pos.undo_move(m);
    }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(moves.size()));
}
BENCHMARK(BM_DoUndoMove)->DenseRange(0, 3);

void BM_Perft(benchmark::State& state) {
  init_once();
  StateInfo si;
  Position pos;
  pos.set(Fens[std::size_t(state.range(0))], false, &si, nullptr);
  std::uint64_t nodes = 0;
  for (auto _ : state) nodes += perft(pos, 4);
  // nodes already sums over all iterations, so it is not multiplied by their number.
  state.SetItemsProcessed(std::int64_t(nodes));
}
BENCHMARK(BM_Perft)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
