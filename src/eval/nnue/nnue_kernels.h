#pragma once

// The integer arithmetic of the network, in two interchangeable forms: plain C++
// (any processor) and AVX2. Both give identical integers for every input,
// including sums that wrap (16 bits for the accumulator, 32 bits for the affine
// layers and the bucket sums), so tests can run them side by side.
//
// The layer inputs are always clamped values 0..127 (that is what the stack feeds
// them), which keeps the AVX2 pairwise 16-bit products exact.
//
// The engine uses ActiveKernels, chosen at build time; tests and benchmarks name
// PlainKernels or Avx2Kernels directly.

#include <cstddef>
#include <cstdint>

#include "eval/nnue/nnue_architecture.h"

namespace Torvane::Eval::NNUE {

// A network may leave the upper lanes of its transformer unused: every bias and
// weight row zero there, so those sums stay zero and add nothing to the first
// layer. The loader finds how many lanes are live, in steps of LaneStep, and the
// kernels below then touch only the first `lanes` of each side's 1024.
constexpr int LaneStep = 128;

// Feature indices gathered for one accumulator update or refresh.
struct IndexList {
  int size = 0;
  std::uint32_t values[MaxChangedFeatures];

  void push_back(std::uint32_t v) { values[size++] = v; }
  const std::uint32_t* begin() const { return values; }
  const std::uint32_t* end() const { return values + size; }
};

// How many blocks of 8 inputs the first layer may add up in 16 bits before
// widening: a block's pair sums are at most 2 * 127 * max|w|, so with every
// weight within 32 four blocks fit in 16 bits, within 64 two, otherwise one.
// Computed from the weights when a network is read; the sums stay exact.
constexpr int FourBlockWeightBound = 32;
constexpr int TwoBlockWeightBound = 64;
int affine1_block_group(const std::int8_t* weights, std::size_t count);

// The transformer's weight rows (HalfDimensions apart) come as 16-bit values, or
// as bytes when every weight of the network fits in one, which halves the memory
// an update reads; the sums are the same 16-bit sums either way. Both forms of
// refresh and update exist for both: Row is std::int16_t or std::int8_t.

struct PlainKernels {
  static constexpr const char* Name = "plain";

  // sums = biases + the weight rows of `active`; psqtSums = the psqt rows.
  template <typename Row>
  static void refresh(const std::int16_t* biases, const Row* weights,
                      const std::int32_t* psqtWeights, const IndexList& active,
                      std::int16_t* sums, std::int32_t* psqtSums, int lanes = HalfDimensions);

  // Applies `steps` (1 or 2) change sets one after the other to srcSums/srcPsqt:
  // result k = result k-1 - rows of removed[k] + rows of added[k] is stored in
  // dstSums[k]/dstPsqt[k]. Sources and destinations may not overlap.
  template <typename Row>
  static void update(const Row* weights, const std::int32_t* psqtWeights,
                     const std::int16_t* srcSums, const std::int32_t* srcPsqt,
                     const IndexList* removed, const IndexList* added, int steps,
                     std::int16_t* const* dstSums, std::int32_t* const* dstPsqt,
                     int lanes = HalfDimensions);

  // out[j] = clamp(sums[j], 0, 127) for the first `lanes` sums of one side.
  static void clamp_sums(const std::int16_t* sums, std::uint8_t* out, int lanes = HalfDimensions);

  // First affine layer: 2048 inputs, 8 outputs, weights in the interleaved order
  // (see Layers::AffineTransform). `group` is affine1_block_group of the weights
  // (the plain form does not need it). Only the first `lanes` inputs of each
  // side are read: the caller guarantees the others are zero.
  static void affine1(const std::int32_t* biases, const std::int8_t* weights,
                      const std::uint8_t* in, std::int32_t* out, int group, int lanes = HalfDimensions);
  // Second affine layer: 32 (padded) inputs, 32 outputs, row-major weights.
  static void affine2(const std::int32_t* biases, const std::int8_t* weights,
                      const std::uint8_t* in, std::int32_t* out);
  // Output layer: 32 inputs, one output.
  static std::int32_t affine3(std::int32_t bias, const std::int8_t* weights, const std::uint8_t* in);

  // out[i] = clamp(in[i] >> 6, 0, 127) for i < 32.
  static void clipped_relu32(const std::int32_t* in, std::uint8_t* out);
};

#if defined(__AVX2__)
struct Avx2Kernels {
  static constexpr const char* Name = "avx2";

  template <typename Row>
  static void refresh(const std::int16_t* biases, const Row* weights,
                      const std::int32_t* psqtWeights, const IndexList& active,
                      std::int16_t* sums, std::int32_t* psqtSums, int lanes = HalfDimensions);
  template <typename Row>
  static void update(const Row* weights, const std::int32_t* psqtWeights,
                     const std::int16_t* srcSums, const std::int32_t* srcPsqt,
                     const IndexList* removed, const IndexList* added, int steps,
                     std::int16_t* const* dstSums, std::int32_t* const* dstPsqt,
                     int lanes = HalfDimensions);
  static void clamp_sums(const std::int16_t* sums, std::uint8_t* out, int lanes = HalfDimensions);
  static void affine1(const std::int32_t* biases, const std::int8_t* weights,
                      const std::uint8_t* in, std::int32_t* out, int group, int lanes = HalfDimensions);
  static void affine2(const std::int32_t* biases, const std::int8_t* weights,
                      const std::uint8_t* in, std::int32_t* out);
  static std::int32_t affine3(std::int32_t bias, const std::int8_t* weights, const std::uint8_t* in);
  static void clipped_relu32(const std::int32_t* in, std::uint8_t* out);
};
using ActiveKernels = Avx2Kernels;
constexpr bool HasAvx2Kernels = true;
#else
using ActiveKernels = PlainKernels;
constexpr bool HasAvx2Kernels = false;
#endif

}  // namespace Torvane::Eval::NNUE
