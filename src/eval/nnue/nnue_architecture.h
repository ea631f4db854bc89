#pragma once

// Shape of the network: the feature set, the transformer width and the eight
// small layer stacks, with the hash values that identify this shape in a file.

#include <cstddef>
#include <cstdint>

#include "eval/nnue/nnue_accumulator.h"

namespace Torvane::Eval::NNUE {

// Feature set: one feature per piece seen from one side, kings included.
constexpr int KingBucketCount = 32;
constexpr int PiecePlanes = 11;
constexpr int FeaturesPerBucket = PiecePlanes * 64;                // 704
constexpr int InputDimensions = KingBucketCount * FeaturesPerBucket;  // 22528

// The most features a position can change at once between two accumulators we
// combine; the gain walk never lets more through (64 leaves room for any board
// of up to 64 pieces, not only legal ones).
constexpr int MaxChangedFeatures = 64;
// One active feature per piece on the board.
constexpr int MaxActiveFeatures = 64;

constexpr int HalfDimensions = TransformedFeatureDimensions;  // 1024 per side
constexpr int TransformedOutput = 2 * HalfDimensions;        // 2048 bytes into the stack
constexpr int LayerStacks = 8;

// Layer stack sizes.
constexpr int L1Inputs = TransformedOutput;  // 2048
constexpr int L1Outputs = 8;
constexpr int L2Inputs = 32;                 // the 8 outputs of layer 1, padded with zeros
constexpr int L2Outputs = 32;
constexpr int L3Inputs = 32;

constexpr int OutputScale = 16;
constexpr int ClippedReLUShift = 6;
constexpr int ClippedReLUMax = 127;

// Final blend of the material-like and positional outputs, over 128.
constexpr int PsqtBlendWeight = 121;
constexpr int PositionalBlendWeight = 135;

// File identification.
constexpr std::uint32_t FileVersion = 0x7AF32F20u;
constexpr std::uint32_t NetworkHash = 0x1C102EECu;
constexpr std::uint32_t TransformerHash = 0x7F2344B8u;
constexpr std::uint32_t LayerStackHash = 0x63336A54u;

// Byte sizes of the file's parameter blocks.
constexpr std::size_t TransformerParameterBytes =
    HalfDimensions * 2 + std::size_t(InputDimensions) * HalfDimensions * 2 +
    std::size_t(InputDimensions) * PSQTBuckets * 4;                          // 46860288
constexpr std::size_t LayerStackFileBytes =
    4 + L1Outputs * 4 + L1Outputs * L1Inputs + L2Outputs * 4 + L2Outputs * L2Inputs + 4 + L3Inputs;  // 17608
constexpr std::size_t HeaderBytesWithoutDescription = 12;
// Size of a whole file with an empty description.
constexpr std::size_t NetworkFileBytes =
    HeaderBytesWithoutDescription + 4 + TransformerParameterBytes + LayerStacks * LayerStackFileBytes;

static_assert(TransformerParameterBytes == 46860288, "transformer block size");
static_assert(LayerStackFileBytes == 17608, "layer stack size");
static_assert(NetworkFileBytes == 47001168, "file size");

}  // namespace Torvane::Eval::NNUE
