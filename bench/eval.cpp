// Classical evaluations per second over a fixed set of positions, with the
// material and pawn tables warm (every probe hits) and cold (every probe misses).

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"

using namespace Torvane;

namespace {

// Measures how fast Eval::evaluate runs over a fixed list of positions, once with the material and
// pawn tables already filled and once with the entries forgotten before each call. Both benchmarks
// draw on one shared Setup, which initialises the engine, parses the positions and owns the two
// tables. What one benchmark leaves in the tables is therefore still there when the other starts,
// so each brings them into the state it needs itself.
const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbqkb1r/pp1p1ppp/2p5/4P3/2B5/8/PPP1NnPP/RNBQK2R w KQkq - 0 6",
    "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8",
    "2r3k1/pp3ppp/4p3/3pP3/3P4/P3Q3/1q3PPP/R5K1 b - - 0 24",
    "6k1/5p2/6p1/8/7p/8/6PP/6K1 b - - 0 40",
    "8/8/4k3/3p4/3P4/4K3/8/8 w - - 0 50",
    "r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 14",
    "3r1rk1/pp3ppp/2n1b3/q1pp2B1/8/P1Q2NP1/1PP1PP1P/2KR3R w - - 0 15",
    "2kr3r/pp1q1ppp/5n2/1Nb5/2Pp1B2/7Q/P4PPP/1R3RK1 w - - 0 18",
    "8/3k4/8/8/3PK3/8/8/8 w - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 60",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
};

struct Setup {
  // A deque, because each Position is set up with the address of its StateInfo, and growing a
  // deque at the end leaves earlier elements where they are.
  std::deque<StateInfo> states;
  std::vector<Position> positions;
  std::unique_ptr<Material::Table> material = std::make_unique<Material::Table>();
  std::unique_ptr<Pawns::Table> pawns = std::make_unique<Pawns::Table>();

  Setup() {
    // Order matters: Bitbases::init reads the attack tables that Bitboards::init builds, and must
    // itself run before Endgames::init.
    PSQT::init();
    Bitboards::init();
    Position::init();
    Bitbases::init();
    Endgames::init();
    for (const char* fen : Fens) {
      states.emplace_back();
      positions.emplace_back();
      positions.back().set(fen, false, &states.back(), nullptr);
    }
  }
};

Setup& setup() {
  // Built on the first call, which both benchmarks make before their timed loop.
  static Setup s;
  return s;
}

void BM_ClassicalWarm(benchmark::State& state) {
  Setup& s = setup();
  const Eval::Context ctx{*s.material, *s.pawns, ValueZero};
  // Untimed pass that fills the tables.
  for (const Position& pos : s.positions) benchmark::DoNotOptimize(Eval::evaluate(pos, ctx));

  for (auto _ : state)
    for (const Position& pos : s.positions) benchmark::DoNotOptimize(Eval::evaluate(pos, ctx));

  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.positions.size()));
}

void BM_ClassicalCold(benchmark::State& state) {
  Setup& s = setup();
  const Eval::Context ctx{*s.material, *s.pawns, ValueZero};

  // Clearing happens before each evaluation, since evaluating fills the entries again; its two
  // lookups are part of the measured time.
  for (auto _ : state)
    for (const Position& pos : s.positions) {
      // Forget the slots, so that both probes recompute their entry.
      (*s.material)[pos.material_key()]->key = 0;
      (*s.pawns)[pos.pawn_key()]->key = 0;
      benchmark::DoNotOptimize(Eval::evaluate(pos, ctx));
    }

  // One item is one evaluation: 1000 iterations over the 16 positions count as 16000.
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.positions.size()));
}

}  // namespace

BENCHMARK(BM_ClassicalWarm);
BENCHMARK(BM_ClassicalCold);

BENCHMARK_MAIN();
