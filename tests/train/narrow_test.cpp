// Cutting a transformer down to its most useful lanes: which lanes are kept,
// and that the dropped lanes' average is folded into the first biases.

#include "train/narrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "train_fixtures.h"

namespace Torvane::Train {
namespace {

// Lanes 1 and 4 get no rows, only a bias inside the clamp: their inputs are the
// same in every position, so they carry nothing but a constant, which the
// narrowed network must keep through its biases.
TEST(NarrowTransformer, LanesThatNeverVaryGoAndTheirConstantMovesIntoTheBiases) {
  const Dims d = Torvane::Test::tiny_dims();
  Model m(d);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (float& p : m.p) p = u(rng);
  const Layout& L = m.layout;
  for (int j = 0; j < d.half; ++j) m.p[L.ftB + j] = 0.5f + 0.1f * u(rng);
  for (int lane : {1, 4}) {
    for (int f = 0; f < d.inputs; ++f) m.p[L.ftW + std::size_t(f) * d.half + lane] = 0.0f;
    for (int v = 0; v < d.virtuals; ++v) m.p[L.ftV + std::size_t(v) * d.half + lane] = 0.0f;
    m.p[L.ftB + lane] = 0.4f;
  }
  std::vector<Sample> samples(200);
  for (Sample& s : samples) {
    for (int k = 0; k < 2; ++k) {
      s.count[k] = std::uint8_t(2 + rng() % 3);
      for (int i = 0; i < s.count[k]; ++i) s.features[k][i] = std::uint16_t(rng() % std::uint64_t(d.inputs));
    }
    s.bucket = std::uint8_t(rng() % std::uint64_t(d.buckets));
    s.target = 0.5f;
  }

  const LaneStats stats(m, samples);
  EXPECT_EQ(lanes_to_keep(m, stats, 4), (std::vector<int>{0, 2, 3, 5}));
  EXPECT_EQ(lanes_to_keep(m, stats, 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  const Model n = narrow_model(m, stats, lanes_to_keep(m, stats, 4));
  ASSERT_EQ(n.dims.half, 4);
  Work wm(m.dims), wn(n.dims);
  double largest = 0, moved = 0;
  for (const Sample& s : samples)
    largest = std::max(largest, double(std::abs(forward(m, s, wm) - forward(n, s, wn))));
  for (int b = 0; b < d.buckets; ++b)
    for (int o = 0; o < d.l1; ++o)
      moved += std::abs(n.p[n.layout.stack(b) + n.layout.b1 + o] - m.p[L.stack(b) + L.b1 + o]);
  EXPECT_LT(largest, 1e-3) << "internal units";
  EXPECT_GT(moved, 0.01) << "the dropped lanes' constant must reach the biases";
}

}  // namespace
}  // namespace Torvane::Train
