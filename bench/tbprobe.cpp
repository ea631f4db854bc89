// WDL and DTZ probes per second on the positions of the expected-results list,
// with every table already mapped (the first pass maps them).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "tablebase/tbprobe.h"

using namespace Torvane;

namespace {

std::string syzygy_dir() {
  if (const char* env = std::getenv("VELMORA_SYZYGY"); env && *env) return env;
  // Default: the shared folder beside the project (this file is in bench/).
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("/bench/"));
  return root + "/../shared/syzygy";
}

struct Fixture {
  std::vector<std::unique_ptr<StateInfo>> states;
  std::vector<Position> positions;
  bool ready = false;

  Fixture() {
    PSQT::init();
    Bitboards::init();
    Position::init();
    Tablebases::init(syzygy_dir());
    std::ifstream in(syzygy_dir() + "/expected.epd");
    std::string line;
    while (std::getline(in, line)) {
      std::size_t semi = line.find(';');
      if (semi == std::string::npos) continue;
      states.push_back(std::make_unique<StateInfo>());
      positions.emplace_back();
      positions.back().set(line.substr(0, semi), false, states.back().get(), nullptr);
    }
    // Map every table before timing.
    Tablebases::ProbeState s;
    for (Position& pos : positions) {
      Tablebases::probe_wdl(pos, &s);
      Tablebases::probe_dtz(pos, &s);
    }
    ready = !positions.empty();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Cycles through the fixture's positions with one probe function.
template <typename Probe>
void run_probes(benchmark::State& state, Probe probe) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no tablebases (set VELMORA_SYZYGY)");
    return;
  }
  std::size_t i = 0;
  Tablebases::ProbeState s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(probe(f.positions[i], &s));
    if (++i == f.positions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ProbeWdl(benchmark::State& state) {
  run_probes(state, [](Position& pos, Tablebases::ProbeState* s) { return Tablebases::probe_wdl(pos, s); });
}
BENCHMARK(BM_ProbeWdl);

void BM_ProbeDtz(benchmark::State& state) {
  run_probes(state, [](Position& pos, Tablebases::ProbeState* s) { return Tablebases::probe_dtz(pos, s); });
}
BENCHMARK(BM_ProbeDtz);

}  // namespace

BENCHMARK_MAIN();
