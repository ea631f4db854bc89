#pragma once

// The network accumulator every board state carries. It is the one piece of the
// network code the board includes, so it holds nothing but the layout and the
// sizes that layout needs.

#include <cstdint>

namespace Torvane::Eval::NNUE {

constexpr int TransformedFeatureDimensions = 1024;
constexpr int PSQTBuckets = 8;

// Feature-transformer output kept in every StateInfo, so that a move only has to
// add and subtract the weight rows of the pieces it changed.
struct alignas(64) Accumulator {
  std::int16_t sums[2][TransformedFeatureDimensions];
  std::int32_t psqtSums[2][PSQTBuckets];
  bool computed[2];
};

}  // namespace Torvane::Eval::NNUE
