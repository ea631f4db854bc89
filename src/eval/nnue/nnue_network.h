#pragma once

// The loaded parameters and the evaluation with a chosen arithmetic, for the
// evaluation itself, its tests and its benchmark.

#include <cstdint>

#include "board/types.h"
#include "eval/nnue/nnue_common.h"
#include "eval/nnue/nnue_feature_transformer.h"
#include "eval/nnue/nnue_layers.h"

namespace Torvane {
class Position;
}

namespace Torvane::Eval::NNUE {

// Owned here, replaced by every load; null only when memory ran out.
extern LargePagePtr<FeatureTransformer> featureTransformer;
extern AlignedPtr<LayerStack> network[LayerStacks];

// Bucket of the layer stack for pos: (pieces on the board - 1) / 4. Boards with
// more than 32 pieces (not legal, but expressible in FEN) use the last stack.
int bucket_of(const Position& pos);

// Everything one evaluation computed, layer by layer.
struct alignas(64) EvalDetail {
  alignas(64) std::uint8_t features[TransformedOutput];
  StackBuffer stack;
  int bucket;
  std::int32_t psqt;
  std::int32_t positional;
};

// Eval::NNUE::evaluate with the given arithmetic, optionally keeping the details.
template <typename Kernels>
Value evaluate_with(const Position& pos, bool adjusted, EvalDetail* detail = nullptr);

// The final scaling of the two outputs, in 64 bits so no file can overflow it.
constexpr Value blend(std::int32_t psqt, std::int32_t positional, bool adjusted) {
  return adjusted ? Value(((std::int64_t(PsqtBlendWeight) * psqt +
                            std::int64_t(PositionalBlendWeight) * positional) / 128) / OutputScale)
                  : Value((std::int64_t(psqt) + positional) / OutputScale);
}

}  // namespace Torvane::Eval::NNUE
