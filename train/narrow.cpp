/*
 * Measures how much each transformer lane varies over a set of samples, ranks the lanes by that
 * and copies the winners into a smaller model. LaneStats gathers sums per bucket; lanes_to_keep
 * reads their deviations and narrow_model their means, so both need statistics built from the same
 * wide model they are given.
 */
#include "train/narrow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace Torvane::Train {

// half is declared ahead of sum, and sum ahead of sumSq, so each size is ready when the next
// member reads it.
LaneStats::LaneStats(const Model& m, const std::vector<Sample>& samples)
    : half(m.dims.half), sum(std::size_t(m.dims.buckets) * 2 * half), sumSq(sum.size()),
      count(std::size_t(m.dims.buckets)) {
  Work w(m.dims);
  for (const Sample& s : samples) {
    forward(m, s, w);
    ++count[s.bucket];
    for (int k = 0; k < 2 * half; ++k) {
      const double x = w.x[std::size_t(k)];
      sum[at(s.bucket, k)] += x;
      sumSq[at(s.bucket, k)] += x * x;
    }
  }
}

double LaneStats::mean(int b, int k) const { return count[b] ? sum[at(b, k)] / double(count[b]) : 0.0; }

// Mean of the squares minus the square of the mean: inputs 1 and 3 give 10 / 2 - 2 * 2 = 1.
// Rounding can push a constant input slightly below zero, which the max stops before the root.
double LaneStats::deviation(int b, int k) const {
  if (!count[b]) return 0.0;
  const double m = mean(b, k);
  return std::sqrt(std::max(0.0, sumSq[at(b, k)] / double(count[b]) - m * m));
}

std::vector<int> lanes_to_keep(const Model& wide, const LaneStats& stats, int width) {
  const Dims& d = wide.dims;
  const Layout& L = wide.layout;
  std::vector<double> importance(std::size_t(d.half), 0.0);
  for (int b = 0; b < d.buckets; ++b) {
    const float* w1 = wide.p.data() + L.stack(b) + L.w1;
    for (int o = 0; o < d.l1; ++o)
      for (int k = 0; k < 2 * d.half; ++k)
        importance[std::size_t(k % d.half)] +=
            std::abs(double(w1[std::size_t(o) * 2 * d.half + std::size_t(k)])) * stats.deviation(b, k);
  }
  std::vector<int> order(std::size_t(d.half));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return importance[std::size_t(a)] > importance[std::size_t(b)]; });
  order.resize(std::size_t(std::clamp(width, 0, d.half)));
  std::sort(order.begin(), order.end());
  return order;
}

Model narrow_model(const Model& wide, const LaneStats& stats, const std::vector<int>& keep) {
  const Dims& d = wide.dims;
  Dims nd = d;
  nd.half = int(keep.size());
  Model out(nd);
  const Layout &A = wide.layout, &B = out.layout;
  const float* P = wide.p.data();
  float* Q = out.p.data();
  const std::size_t wh = std::size_t(d.half), nh = keep.size();

  for (std::size_t k = 0; k < nh; ++k)
    Q[B.ftB + k] = P[A.ftB + std::size_t(keep[k])];
  // Row by row, new column k takes old column keep[k]; only the row stride changes, from wh to nh.
  auto columns = [&](std::size_t from, std::size_t to, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t k = 0; k < nh; ++k)
        Q[to + r * nh + k] = P[from + r * wh + std::size_t(keep[k])];
  };
  columns(A.ftW, B.ftW, std::size_t(d.inputs));
  columns(A.ftV, B.ftV, std::size_t(d.virtuals));
  std::copy_n(P + A.psqW, std::size_t(d.inputs) * d.buckets, Q + B.psqW);
  std::copy_n(P + A.psqV, std::size_t(d.virtuals) * d.buckets, Q + B.psqV);

  std::vector<bool> kept(wh, false);
  for (int lane : keep) kept[std::size_t(lane)] = true;
  for (int b = 0; b < d.buckets; ++b) {
    const float* S = P + A.stack(b);
    float* T = Q + B.stack(b);
    for (int o = 0; o < d.l1; ++o) {
      const float* w1 = S + A.w1 + std::size_t(o) * 2 * wh;
      double bias = S[A.b1 + o];
      for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t k = 0; k < nh; ++k)
          T[B.w1 + std::size_t(o) * 2 * nh + side * nh + k] = w1[side * wh + std::size_t(keep[k])];
        // A constant input is the same as a bias, so a weight of 0.5 on a dropped lane with mean
        // 0.2 adds 0.1. The mean is that of this stack's bucket.
        for (std::size_t j = 0; j < wh; ++j)
          if (!kept[j]) bias += double(w1[side * wh + j]) * stats.mean(b, int(side * wh + j));
      }
      T[B.b1 + o] = float(bias);
    }
    std::copy_n(S + A.w2, std::size_t(d.l2) * d.l1, T + B.w2);
    std::copy_n(S + A.b2, d.l2, T + B.b2);
    std::copy_n(S + A.w3, d.l2, T + B.w3);
    T[B.b3] = S[A.b3];
  }
  out.realRowsUsed = wide.realRowsUsed;
  return out;
}

}  // namespace Torvane::Train
