#pragma once

// The small integer networks behind the feature transformer: eight stacks of
// affine layer (2048 -> 8), clipped ReLU, affine layer (8 padded to 32 -> 32),
// clipped ReLU, affine layer (32 -> 1). One stack per bucket of piece counts.

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "eval/nnue/nnue_architecture.h"

namespace Torvane::Eval::NNUE {

namespace Layers {

// y = clamp(x >> 6, 0, 127), with an arithmetic shift.
inline std::uint8_t clipped_relu(std::int32_t x) {
  const std::int32_t y = x >> ClippedReLUShift;
  return std::uint8_t(y < 0 ? 0 : y > ClippedReLUMax ? ClippedReLUMax : y);
}

// The stack reads the transformed features from their start: a slice of all
// 2048 of them.
template <int Dims, int Offset>
struct InputSlice {
  static constexpr int OutputDimensions = Dims;
  static const std::uint8_t* propagate(const std::uint8_t* features) { return features + Offset; }
};

template <int Dims>
struct ClippedReLU {
  static constexpr int OutputDimensions = Dims;
  static void propagate(const std::int32_t* in, std::uint8_t* out) {
    for (int i = 0; i < Dims; ++i)
      out[i] = clipped_relu(in[i]);
  }
};

// Parameters of one affine layer. With Interleaved, weight [o][i] lives at
// (i mod 8) + 8 o + 64 (i div 8): for every block of 8 inputs the weights of all
// outputs sit together, which is what the vector dot product wants. The file
// always keeps the plain output-major order.
template <int InDims, int OutDims, bool Interleaved>
struct AffineTransform {
  static constexpr int InputDimensions = InDims;
  static constexpr int OutputDimensions = OutDims;

  alignas(64) std::int32_t biases[OutDims];
  alignas(64) std::int8_t weights[OutDims * InDims];
  // First (interleaved) layer only: affine1_block_group of the weights, set
  // whenever they are read (1 is safe for any weights).
  int blockGroup = 1;

  static constexpr std::size_t weight_index(int o, int i) {
    if constexpr (Interleaved)
      return std::size_t(i % 8 + 8 * o + 64 * (i / 8));
    else
      return std::size_t(o * InDims + i);
  }

  bool read_parameters(std::istream& stream);
  bool write_parameters(std::ostream& stream) const;
};

}  // namespace Layers

// Intermediate values of one propagation, kept so tests can compare every layer.
struct alignas(64) StackBuffer {
  std::int32_t h1[L1Outputs];
  alignas(32) std::uint8_t a1[L2Inputs];  // outputs 8..31 stay zero
  alignas(32) std::int32_t h2[L2Outputs];
  alignas(32) std::uint8_t a2[L3Inputs];
  std::int32_t output;
};

struct LayerStack {
  Layers::AffineTransform<L1Inputs, L1Outputs, true> affine1;
  Layers::AffineTransform<L2Inputs, L2Outputs, false> affine2;
  Layers::AffineTransform<L3Inputs, 1, false> affine3;

  // Reads or writes the stack's hash followed by its three layers.
  bool read_parameters(std::istream& stream);
  bool write_parameters(std::ostream& stream) const;

  // `features` are the 2048 transformed bytes, of which each side's lanes from
  // `lanes` on are zero. Returns the positional output (not divided), also left
  // in buffer.output.
  template <typename Kernels>
  std::int32_t propagate(const std::uint8_t* features, StackBuffer& buffer, int lanes) const;
};

}  // namespace Torvane::Eval::NNUE
