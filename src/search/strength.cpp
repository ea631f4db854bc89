#include "search/strength.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include "board/position.h"
#include "search/settings.h"

namespace Torvane {

StrengthLimit Strength;

namespace {

// Calibration points, weakest first; levels between two points are
// interpolated (the node budget geometrically). The budget sets most of the
// strength; the temperature and the margin make the weak levels err the way
// people do, on moves that look almost as good, while the strong levels give
// up little. tools/calibrate_strength.sh measures these against fixed anchors
// (2600 level with GNU Chess, 2850 a little under Toga II). Its chain found the
// first points 300-330 apart for every 400 set, so the points below 2200 were
// moved down the measured curve, the weakest one past the old range.
constexpr StrengthLevel Levels[] = {
    // elo, nodes, lines, temperature, margin
    {1000, 1040, 4, 57, 218},
    {1400, 2970, 4, 38, 125},
    {1800, 7880, 4, 25, 75},
    {2200, 19700, 4, 16, 56},
    {2600, 43000, 3, 11, 42},
    {2850, 69000, 3, 9, 38},
};

// Scores beyond this many pawns are all "decided": a mate and a queen up count
// alike, so one forced mate does not squeeze every other move out of the choice.
constexpr int DecidedCentipawns = 3000;

int to_centipawns(Value v) {
  const int cp = int(std::int64_t(v) * 100 / PawnValueEg);
  return std::clamp(cp, -DecidedCentipawns, DecidedCentipawns);
}

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

StrengthLevel strength_level(int elo) {
  constexpr std::size_t N = sizeof(Levels) / sizeof(Levels[0]);
  elo = std::clamp(elo, StrengthEloMin, StrengthEloMax);
  std::size_t i = 1;
  while (i + 1 < N && Levels[i].elo < elo) ++i;
  const StrengthLevel& a = Levels[i - 1];
  const StrengthLevel& b = Levels[i];
  const double t = std::clamp(double(elo - a.elo) / double(b.elo - a.elo), 0.0, 1.0);
  auto lerp = [t](int x, int y) { return int(std::lround(x + t * (y - x))); };

  StrengthLevel l;
  l.elo = elo;
  l.nodes = std::int64_t(std::llround(double(a.nodes) * std::pow(double(b.nodes) / a.nodes, t)));
  l.lines = lerp(a.lines, b.lines);
  l.temperature = std::max(1, lerp(a.temperature, b.temperature));
  l.margin = lerp(a.margin, b.margin);
  return l;
}

std::size_t strength_choice(const std::vector<Value>& scores, const StrengthLevel& level,
                            std::uint64_t draw) {
  if (scores.size() < 2) return 0;

  int best = -DecidedCentipawns;
  for (Value v : scores) best = std::max(best, to_centipawns(v));

  // Weights fall off exponentially with the centipawns a move gives up; moves
  // past the margin get none, so the best move always has the largest share.
  std::vector<double> weight(scores.size());
  double total = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const int loss = best - to_centipawns(scores[i]);
    weight[i] = loss > level.margin ? 0.0 : std::exp(-double(loss) / level.temperature);
    total += weight[i];
  }

  // 53 bits of the draw as a fraction in [0, 1).
  double u = double(draw >> 11) * (1.0 / 9007199254740992.0) * total;
  std::size_t last = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (weight[i] == 0.0) continue;
    last = i;
    if (u < weight[i]) return i;
    u -= weight[i];
  }
  return last;  // rounding left a crumb past the last share
}

std::uint64_t strength_draw(std::uint64_t seed, Key positionKey) {
  if (seed) return mix64(mix64(seed) ^ positionKey);

  // Different in every search and every process, even two started in the same
  // clock tick.
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  const std::uint64_t entropy = (std::uint64_t(rd()) << 32) ^ rd();
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return mix64(entropy ^ mix64(std::uint64_t(ticks) + counter.fetch_add(1)) ^ positionKey);
}

void StrengthLimit::begin(Search::LimitsType& limits, const Position& root) {
  best.clear();
  held = false;
  on = Search::Config.limitStrength.load();
  if (!on) return;

  level = strength_level(Search::Config.elo.load());
  draw = strength_draw(Search::Config.strengthSeed.load(), root.key());

  if (!limits.infinite)
    limits.nodes = limits.nodes ? std::min(limits.nodes, level.nodes) : level.nodes;
}

void StrengthLimit::record(const Search::RootMoves& rootMoves, std::size_t lineCount,
                           std::uint64_t nodes) {
  if (!best.empty() && nodes > std::uint64_t(level.nodes)) return;
  lineCount = std::min({lineCount, rootMoves.size(), std::size_t(level.lines)});
  best.assign(rootMoves.begin(), rootMoves.begin() + std::ptrdiff_t(lineCount));
}

Search::RootMove* StrengthLimit::choose() {
  if (best.empty()) return nullptr;

  // A root in the tablebases ranks its moves by result, best rank first: only
  // the best-ranked ones are candidates, so no level throws away a won or
  // drawn ending.
  std::vector<Value> scores;
  for (const Search::RootMove& rm : best) {
    if (rm.tbRank != best[0].tbRank) break;
    scores.push_back(rm.score);
  }

  return &best[strength_choice(scores, level, draw)];
}

}  // namespace Torvane
