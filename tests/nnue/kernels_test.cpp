// The AVX2 and plain arithmetic must agree on every integer, including sums that
// wrap and values at the clamps, and the plain form must match the formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "eval/nnue/nnue_kernels.h"
#include "eval/nnue/nnue_layers.h"
#include "nnue/random_network.h"

namespace {

using namespace Torvane::Eval::NNUE;
using VelmoraTest::Xorshift;

constexpr int Rows = 200;  // weight rows enough for random index lists

#if defined(VELMORA_SANITIZED)
constexpr int Rounds = 200;
#else
constexpr int Rounds = 3000;
#endif

struct RandomRows {
  std::vector<std::int16_t> weights = std::vector<std::int16_t>(Rows * HalfDimensions);
  std::vector<std::int32_t> psqt = std::vector<std::int32_t>(Rows * PSQTBuckets);
  std::int16_t biases[HalfDimensions];

  explicit RandomRows(std::uint64_t seed) {
    Xorshift rng(seed);
    for (auto& w : weights) w = std::int16_t(rng.range(-32768, 32767));
    for (auto& w : psqt) w = std::int32_t(rng.range(INT32_MIN, INT32_MAX));
    for (auto& b : biases) b = std::int16_t(rng.range(-32768, 32767));
  }
};


TEST(NnueKernels, PlainRefreshAndUpdateFollowWrappingSums) {
  // A hand-made case: two rows that overflow 16 and 32 bits when added.
  std::vector<std::int16_t> w(2 * HalfDimensions, 0);
  std::vector<std::int32_t> p(2 * PSQTBuckets, 0);
  std::int16_t biases[HalfDimensions] = {};
  biases[0] = 32767;
  w[0] = 1;                 // row 0, lane 0: 32767 + 1 wraps to -32768
  w[HalfDimensions + 1] = -5;
  p[0] = INT32_MAX;         // row 0, bucket 0
  p[PSQTBuckets + 0] = 1;   // row 1, bucket 0: INT32_MAX + 1 wraps
  IndexList active;
  active.push_back(0);
  active.push_back(1);
  alignas(64) std::int16_t sums[HalfDimensions];
  alignas(64) std::int32_t psqtSums[PSQTBuckets];
  PlainKernels::refresh(biases, w.data(), p.data(), active, sums, psqtSums);
  EXPECT_EQ(sums[0], -32768);
  EXPECT_EQ(sums[1], -5);
  EXPECT_EQ(psqtSums[0], INT32_MIN);

  // Removing row 1 and adding row 0 again, then undoing it in a second step.
  IndexList removed[2], added[2];
  removed[0].push_back(1);
  added[0].push_back(0);
  removed[1].push_back(0);
  added[1].push_back(1);
  alignas(64) std::int16_t s1[HalfDimensions], s2[HalfDimensions];
  alignas(64) std::int32_t q1[PSQTBuckets], q2[PSQTBuckets];
  std::int16_t* ds[2] = {s1, s2};
  std::int32_t* dq[2] = {q1, q2};
  PlainKernels::update(w.data(), p.data(), sums, psqtSums, removed, added, 2, ds, dq);
  EXPECT_EQ(s1[0], -32767);
  EXPECT_EQ(s1[1], 0);
  // INT32_MIN - 1 wraps to INT32_MAX, and + INT32_MAX wraps to -2.
  EXPECT_EQ(q1[0], -2);
  EXPECT_TRUE(std::equal(s2, s2 + HalfDimensions, sums));
  EXPECT_TRUE(std::equal(q2, q2 + PSQTBuckets, psqtSums));
}

TEST(NnueKernels, PlainLayersMatchTheFormulas) {
  Xorshift rng(7);
  Layers::AffineTransform<L1Inputs, L1Outputs, true> l1;
  std::int8_t plainOrder[L1Outputs][L1Inputs];
  for (int o = 0; o < L1Outputs; ++o) {
    l1.biases[o] = std::int32_t(rng.range(INT32_MIN, INT32_MAX));
    for (int i = 0; i < L1Inputs; ++i)
      l1.weights[l1.weight_index(o, i)] = plainOrder[o][i] = std::int8_t(rng.range(-128, 127));
  }
  alignas(64) std::uint8_t in[L1Inputs];
  for (auto& x : in) x = std::uint8_t(rng.range(0, 127));
  std::int32_t out[L1Outputs];
  PlainKernels::affine1(l1.biases, l1.weights, in, out, 1);
  for (int o = 0; o < L1Outputs; ++o) {
    std::int64_t s = l1.biases[o];
    for (int i = 0; i < L1Inputs; ++i) s += std::int64_t(plainOrder[o][i]) * in[i];
    EXPECT_EQ(out[o], VelmoraTest::wrap32(s)) << "output " << o;
  }

  // Clipped ReLU: arithmetic shift, then clamp.
  const std::int32_t cases[][2] = {{INT32_MIN, 0}, {-65, 0}, {-64, 0}, {-1, 0}, {0, 0}, {63, 0},
                                   {64, 1},        {8127, 126}, {8128, 127}, {8191, 127},
                                   {8192, 127},    {INT32_MAX, 127}};
  for (const auto& c : cases) EXPECT_EQ(Layers::clipped_relu(c[0]), c[1]) << c[0];
}

IndexList random_list(Xorshift& rng, int maxSize) {
  IndexList l;
  const int n = int(rng.range(0, maxSize));
  for (int i = 0; i < n; ++i) l.push_back(std::uint32_t(rng.range(0, Rows - 1)));
  return l;
}

// The destinations of two updates computed in different ways, x and y, and
// whether their first `steps` results agree on the first `lanes` sums.
struct TwoUpdates {
  alignas(64) std::int16_t x[2][HalfDimensions], y[2][HalfDimensions];
  alignas(64) std::int32_t px[2][PSQTBuckets], py[2][PSQTBuckets];
  std::int16_t* dx[2] = {x[0], x[1]};
  std::int16_t* dy[2] = {y[0], y[1]};
  std::int32_t* dpx[2] = {px[0], px[1]};
  std::int32_t* dpy[2] = {py[0], py[1]};

  ::testing::AssertionResult agree(int steps, int lanes) const {
    for (int k = 0; k < steps; ++k) {
      if (!std::equal(x[k], x[k] + lanes, y[k])) return ::testing::AssertionFailure() << "update step " << k;
      if (!std::equal(px[k], px[k] + PSQTBuckets, py[k]))
        return ::testing::AssertionFailure() << "update psqt step " << k;
    }
    return ::testing::AssertionSuccess();
  }
};

// Rows of bytes must give exactly the sums of the same values held in 16 bits,
// the extremes -128 and 127 included, in refresh and in both update steps.
template <typename Kernels>
void check_byte_rows(std::uint64_t seed) {
  const RandomRows wide(seed);  // biases and psqt rows; the weights come next
  Xorshift rng(seed + 1);
  std::vector<std::int8_t> bytes(Rows * HalfDimensions);
  for (auto& w : bytes) w = std::int8_t(rng.range(-128, 127));
  bytes[0] = -128, bytes[1] = 127;
  const std::vector<std::int16_t> widened(bytes.begin(), bytes.end());
  for (int round = 0; round < Rounds / 10; ++round) {
    IndexList active = random_list(rng, MaxActiveFeatures);
    if (round == 0) active.push_back(0);
    const int lanes = round % 2 ? HalfDimensions : LaneStep * int(rng.range(1, HalfDimensions / LaneStep));
    alignas(64) std::int16_t a[HalfDimensions], b[HalfDimensions];
    alignas(64) std::int32_t pa[PSQTBuckets], pb[PSQTBuckets];
    Kernels::refresh(wide.biases, widened.data(), wide.psqt.data(), active, a, pa, lanes);
    Kernels::refresh(wide.biases, bytes.data(), wide.psqt.data(), active, b, pb, lanes);
    ASSERT_TRUE(std::equal(a, a + lanes, b)) << "refresh, round " << round;
    ASSERT_TRUE(std::equal(pa, pa + PSQTBuckets, pb)) << "refresh psqt, round " << round;

    IndexList removed[2] = {random_list(rng, 3), random_list(rng, 30)};
    IndexList added[2] = {random_list(rng, 3), random_list(rng, 30)};
    TwoUpdates u;
    Kernels::update(widened.data(), wide.psqt.data(), a, pa, removed, added, 2, u.dx, u.dpx, lanes);
    Kernels::update(bytes.data(), wide.psqt.data(), a, pa, removed, added, 2, u.dy, u.dpy, lanes);
    ASSERT_TRUE(u.agree(2, lanes)) << "update, round " << round;
  }
}

TEST(NnueKernels, ByteRowsGiveTheSumsOfTheirValuesInSixteenBits) {
  check_byte_rows<PlainKernels>(31);
#if defined(__AVX2__)
  check_byte_rows<Avx2Kernels>(32);
#endif
}

#if defined(__AVX2__)

TEST(NnueKernels, Avx2AccumulatorArithmeticEqualsPlain) {
  const RandomRows rows(11);
  Xorshift rng(12);
  for (int round = 0; round < Rounds / 10; ++round) {
    const IndexList active = random_list(rng, MaxActiveFeatures);
    // Every other round only the first few chunks of lanes, as for a network
    // whose upper lanes are unused.
    const int lanes = round % 2 ? HalfDimensions : LaneStep * int(rng.range(1, HalfDimensions / LaneStep));
    alignas(64) std::int16_t a[HalfDimensions], b[HalfDimensions];
    alignas(64) std::int32_t pa[PSQTBuckets], pb[PSQTBuckets];
    PlainKernels::refresh(rows.biases, rows.weights.data(), rows.psqt.data(), active, a, pa, lanes);
    Avx2Kernels::refresh(rows.biases, rows.weights.data(), rows.psqt.data(), active, b, pb, lanes);
    ASSERT_TRUE(std::equal(a, a + lanes, b)) << "refresh, round " << round;
    ASSERT_TRUE(std::equal(pa, pa + PSQTBuckets, pb)) << "refresh psqt, round " << round;

    const int steps = int(rng.range(1, 2));
    IndexList removed[2] = {random_list(rng, 3), random_list(rng, 30)};
    IndexList added[2] = {random_list(rng, 3), random_list(rng, 30)};
    TwoUpdates u;
    PlainKernels::update(rows.weights.data(), rows.psqt.data(), a, pa, removed, added, steps, u.dx, u.dpx, lanes);
    Avx2Kernels::update(rows.weights.data(), rows.psqt.data(), a, pa, removed, added, steps, u.dy, u.dpy, lanes);
    ASSERT_TRUE(u.agree(steps, lanes)) << "round " << round;
  }
}

TEST(NnueKernels, Avx2LayersEqualPlainOnExtremeValues) {
  Xorshift rng(21);
  Layers::AffineTransform<L1Inputs, L1Outputs, true> l1;
  Layers::AffineTransform<L2Inputs, L2Outputs, false> l2;
  Layers::AffineTransform<L3Inputs, 1, false> l3;
  for (int round = 0; round < Rounds; ++round) {
    // Every few rounds, weights and inputs at their extremes, where the 16-bit
    // pair sums of the vector code come closest to saturating; and weights
    // within the bounds that let the first layer add blocks in 16 bits.
    const int mode = round % 6;
    auto w8 = [&] {
      switch (mode) {
        case 1: return std::int8_t(-128);
        case 2: return std::int8_t(127);
        case 3: return std::int8_t(rng.range(0, 1) ? 64 : -64);
        case 4: return std::int8_t(rng.range(0, 1) ? 32 : -32);
        case 5: return std::int8_t(rng.range(-32, 32));
        default: return std::int8_t(rng.range(-128, 127));
      }
    };
    auto x8 = [&] { return std::uint8_t(mode == 0 || mode == 5 ? rng.range(0, 127) : 127); };
    auto b32 = [&] { return std::int32_t(rng.range(INT32_MIN, INT32_MAX)); };
    for (auto& b : l1.biases) b = b32();
    for (auto& w : l1.weights) w = w8();
    for (auto& b : l2.biases) b = b32();
    for (auto& w : l2.weights) w = w8();
    l3.biases[0] = b32();
    for (auto& w : l3.weights) w = w8();

    alignas(64) std::uint8_t in1[L1Inputs], in2[L2Inputs], in3[L3Inputs];
    for (auto& x : in1) x = x8();
    for (auto& x : in2) x = x8();
    for (auto& x : in3) x = x8();

    std::int32_t p1[L1Outputs], v1[L1Outputs];
    const int group = affine1_block_group(l1.weights, sizeof l1.weights);
    ASSERT_EQ(group, mode == 3 ? 2 : mode >= 4 ? 4 : 1) << "round " << round;
    PlainKernels::affine1(l1.biases, l1.weights, in1, p1, group);
    Avx2Kernels::affine1(l1.biases, l1.weights, in1, v1, group);
    ASSERT_TRUE(std::equal(p1, p1 + L1Outputs, v1)) << "affine1, round " << round;

    // With each side's inputs zero from some lane on, reading only the lanes
    // before it gives the full layer's result, in both forms.
    const int lanes = LaneStep * int(rng.range(1, HalfDimensions / LaneStep - 1));
    for (int side = 0; side < 2; ++side)
      std::fill(in1 + side * HalfDimensions + lanes, in1 + (side + 1) * HalfDimensions, std::uint8_t(0));
    std::int32_t full[L1Outputs], pl[L1Outputs], vl[L1Outputs];
    PlainKernels::affine1(l1.biases, l1.weights, in1, full, group);
    PlainKernels::affine1(l1.biases, l1.weights, in1, pl, group, lanes);
    Avx2Kernels::affine1(l1.biases, l1.weights, in1, vl, group, lanes);
    ASSERT_TRUE(std::equal(full, full + L1Outputs, pl)) << "affine1 on " << lanes << " lanes, round " << round;
    ASSERT_TRUE(std::equal(full, full + L1Outputs, vl)) << "affine1 on " << lanes << " lanes, round " << round;

    alignas(32) std::int32_t p2[L2Outputs], v2[L2Outputs];
    PlainKernels::affine2(l2.biases, l2.weights, in2, p2);
    Avx2Kernels::affine2(l2.biases, l2.weights, in2, v2);
    ASSERT_TRUE(std::equal(p2, p2 + L2Outputs, v2)) << "affine2, round " << round;

    ASSERT_EQ(PlainKernels::affine3(l3.biases[0], l3.weights, in3),
              Avx2Kernels::affine3(l3.biases[0], l3.weights, in3))
        << "affine3, round " << round;

    // Clipped ReLU over the raw sums, plus edge values mixed in.
    alignas(32) std::int32_t h[32];
    for (int i = 0; i < 32; ++i) h[i] = b32() >> int(rng.range(0, 24));
    h[0] = INT32_MIN, h[1] = INT32_MAX, h[2] = 8128, h[3] = -64;
    alignas(32) std::uint8_t pr[32], vr[32];
    PlainKernels::clipped_relu32(h, pr);
    Avx2Kernels::clipped_relu32(h, vr);
    ASSERT_TRUE(std::equal(pr, pr + 32, vr)) << "clipped relu, round " << round;

    alignas(64) std::int16_t sums[HalfDimensions];
    for (auto& s : sums) s = std::int16_t(rng.range(-32768, 32767));
    sums[0] = -32768, sums[1] = 32767, sums[2] = 127, sums[3] = 128, sums[4] = -1;
    alignas(64) std::uint8_t pc[HalfDimensions], vc[HalfDimensions];
    const int clampLanes = round % 2 ? HalfDimensions : lanes;
    PlainKernels::clamp_sums(sums, pc, clampLanes);
    Avx2Kernels::clamp_sums(sums, vc, clampLanes);
    ASSERT_TRUE(std::equal(pc, pc + clampLanes, vc)) << "clamp, round " << round;
  }
}

// The weight bounds of the first layer's grouping are as loose as they can be:
// at the bound every group size allowed is exact, and the next one up is not.
TEST(NnueKernels, Affine1BlockGroupIsTheLargestExactOne) {
  Layers::AffineTransform<L1Inputs, L1Outputs, true> l1;
  alignas(64) std::uint8_t in[L1Inputs];
  std::fill(std::begin(in), std::end(in), std::uint8_t(127));
  std::fill(std::begin(l1.biases), std::end(l1.biases), 0);
  const struct { int weight, group; } cases[] = {{0, 4}, {32, 4}, {-32, 4}, {33, 2}, {64, 2},
                                                 {-64, 2}, {65, 1}, {127, 1}, {-128, 1}};
  for (const auto& c : cases) {
    std::fill(std::begin(l1.weights), std::end(l1.weights), std::int8_t(c.weight));
    const int group = affine1_block_group(l1.weights, sizeof l1.weights);
    EXPECT_EQ(group, c.group) << "weight " << c.weight;
    std::int32_t p[L1Outputs], v[L1Outputs];
    PlainKernels::affine1(l1.biases, l1.weights, in, p, group);
    Avx2Kernels::affine1(l1.biases, l1.weights, in, v, group);
    EXPECT_TRUE(std::equal(p, p + L1Outputs, v)) << "weight " << c.weight;
    if (group < 4 && c.weight != 0) {
      Avx2Kernels::affine1(l1.biases, l1.weights, in, v, 2 * group);
      EXPECT_FALSE(std::equal(p, p + L1Outputs, v)) << "weight " << c.weight << " group " << 2 * group;
    }
  }
}

// One weight beyond a bound, first or last, is enough to lower the group.
TEST(NnueKernels, Affine1BlockGroupSeesEveryWeight) {
  std::int8_t w[L1Inputs * L1Outputs] = {};
  EXPECT_EQ(affine1_block_group(w, sizeof w), 4);
  w[sizeof w - 1] = 33;
  EXPECT_EQ(affine1_block_group(w, sizeof w), 2);
  w[0] = -65;
  EXPECT_EQ(affine1_block_group(w, sizeof w), 1);
}

#else

TEST(NnueKernels, Avx2NotBuilt) { GTEST_SKIP() << "built without AVX2: only the plain arithmetic exists"; }

#endif

}  // namespace
