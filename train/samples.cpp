/*
 * Turns packed positions into network samples and measures how well a scale or a model fits them.
 * make_sample builds the features, bucket and blended target of one position; evaluate_loss runs
 * it over a set with the forward pass alone, while fit_scale works on the stored scores and
 * results without a model. Both measures return 0 when there is nothing to measure.
 */
#include "train/samples.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "eval/nnue/half_ka_v2_hm.h"
#include "train/parallel.h"
#include "train/zones.h"

namespace Torvane::Train {

using Eval::NNUE::Features::HalfKAv2_hm;

void make_sample(const PackedPosition& pp, float scale, float lambda, Sample& s, const std::vector<int>* zoneOf) {
  Square squares[MaxFeatures];
  Piece pieces[MaxFeatures];
  Square king[ColorNB] = {A1, A1};  // every converted position has both kings
  int n = 0;
  for_each_piece(pp, [&](Square sq, Piece pc) {
    if (n == MaxFeatures)
      return;
    if (type_of(pc) == KING)
      king[color_of(pc)] = sq;
    squares[n] = sq;
    pieces[n++] = pc;
  });
  const Color us = pp.sideToMove ? BLACK : WHITE;
  // Index 0 is the side to move and index 1 its opponent, so the same board gives swapped halves
  // when the turn changes.
  const Color view[2] = {us, ~us};
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < n; ++i)
      s.features[k][i] = std::uint16_t(HalfKAv2_hm::make_index(view[k], squares[i], pieces[i], king[view[k]]));
    s.count[k] = std::uint8_t(n);
  }
  // Four piece counts share a bucket: 2 to 4 pieces give 0, 5 gives 1, 32 give 31 / 4 = 7.
  s.bucket = std::uint8_t(std::max(0, n - 1) / 4);
  s.target = make_target(pp.score, pp.result, scale, lambda);
  if (zoneOf)
    map_to_zones(s, *zoneOf, Eval::NNUE::FeaturesPerBucket);
}

float fit_scale(const std::vector<PackedPosition>& data, std::size_t limit) {
  const std::size_t n = std::min(limit, data.size());
  if (n == 0)
    return 0.0f;
  // An even spread over the set, not just its first games.
  const std::size_t stride = data.size() / n;
  auto error = [&](double k) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const PackedPosition& p = data[i * stride];
      const double q = 1.0 / (1.0 + std::exp(-double(p.score) / k));
      // Results -1, 0 and 1 become 0, 0.5 and 1.
      const double r = 0.5 * (p.result + 1);
      sum += (q - r) * (q - r);
    }
    return sum / double(n);
  };
  // Golden-section search: the error is unimodal in the scale.
  double lo = 20, hi = 1000;
  const double g = (std::sqrt(5.0) - 1) / 2;
  double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
  double fa = error(a), fb = error(b);
  // Each step reuses one inner point and evaluates one new; 40 steps shrink the range of 980 to
  // under 0.00001.
  for (int it = 0; it < 40; ++it) {
    if (fa < fb) {
      hi = b, b = a, fb = fa;
      a = hi - g * (hi - lo), fa = error(a);
    } else {
      lo = a, a = b, fa = fb;
      b = lo + g * (hi - lo), fb = error(b);
    }
  }
  return float((lo + hi) / 2);
}

float evaluate_loss(const Model& m, const std::vector<PackedPosition>& data, std::size_t limit, float scale,
                    float lambda, int threads, const std::vector<int>* zoneOf) {
  const std::size_t n = std::min(limit, data.size());
  if (n == 0)
    return 0.0f;
  constexpr std::size_t Chunk = 1024;
  const int tasks = int((n + Chunk - 1) / Chunk);
  // One sum per chunk, added in chunk order, keeps the result independent of which thread ran
  // what.
  std::vector<double> sums(std::size_t(tasks), 0.0);
  std::vector<Work> work;
  for (int t = 0; t < std::max(1, threads); ++t)
    work.emplace_back(m.dims);
  parallel_for(threads, tasks, [&](int task, int t) {
    Sample s;
    double sum = 0;
    for (std::size_t i = std::size_t(task) * Chunk; i < std::min(n, std::size_t(task + 1) * Chunk); ++i) {
      make_sample(data[i], scale, lambda, s, zoneOf);
      const float value = forward(m, s, work[std::size_t(t)]);
      float dv;
      sum += loss_and_grad(value, s.target, scale, &dv);
    }
    sums[std::size_t(task)] = sum;
  });
  return float(std::accumulate(sums.begin(), sums.end(), 0.0) / double(n));
}

}  // namespace Torvane::Train
