/*
 * Loads and saves the parameters of a layer stack and runs its forward pass. Reading and writing
 * mirror each other: a hash, then for each of the three layers its biases and its weights in
 * output-major order, with the first layer's weights reordered in memory. The forward pass takes
 * the arithmetic as a template parameter and leaves every intermediate result in the caller's
 * buffer.
 */
#include "eval/nnue/nnue_layers.h"

#include <istream>
#include <ostream>

#include "eval/nnue/nnue_common.h"
#include "eval/nnue/nnue_kernels.h"

namespace Torvane::Eval::NNUE {

namespace Layers {

template <int InDims, int OutDims, bool Interleaved>
bool AffineTransform<InDims, OutDims, Interleaved>::read_parameters(std::istream& stream) {
  read_little_endian<std::int32_t>(stream, biases, OutDims);
  if constexpr (Interleaved) {
    // One read for the whole block, then scattered into the interleaved order.
    std::int8_t fileOrder[OutDims * InDims];
    read_little_endian<std::int8_t>(stream, fileOrder, std::size_t(OutDims) * InDims);
    // For example, o = 2, i = 9 moves file entry 2 * 2048 + 9 = 4105 to slot 1 + 16 + 64 = 81.
    for (int o = 0; o < OutDims; ++o)
      for (int i = 0; i < InDims; ++i)
        weights[weight_index(o, i)] = fileOrder[o * InDims + i];
    // Must follow the scatter, since it examines the stored weights; a stale group could let the
    // kernel's 16-bit sums overflow.
    blockGroup = affine1_block_group(weights, sizeof weights);
  } else
    read_little_endian<std::int8_t>(stream, weights, std::size_t(OutDims) * InDims);
  return !stream.fail();
}

template <int InDims, int OutDims, bool Interleaved>
bool AffineTransform<InDims, OutDims, Interleaved>::write_parameters(std::ostream& stream) const {
  write_little_endian<std::int32_t>(stream, biases, OutDims);
  if constexpr (Interleaved) {
    std::int8_t fileOrder[OutDims * InDims];
    for (int o = 0; o < OutDims; ++o)
      for (int i = 0; i < InDims; ++i)
        fileOrder[o * InDims + i] = weights[weight_index(o, i)];
    write_little_endian<std::int8_t>(stream, fileOrder, std::size_t(OutDims) * InDims);
  } else
    write_little_endian<std::int8_t>(stream, weights, std::size_t(OutDims) * InDims);
  return !stream.fail();
}

template struct AffineTransform<L1Inputs, L1Outputs, true>;
template struct AffineTransform<L2Inputs, L2Outputs, false>;
template struct AffineTransform<L3Inputs, 1, false>;

}  // namespace Layers

bool LayerStack::read_parameters(std::istream& stream) {
  // The read comes first, so fail() also catches a stream that ended inside the hash.
  if (read_little_endian<std::uint32_t>(stream) != LayerStackHash || stream.fail())
    return false;
  // Stops at the first layer that fails, leaving the stack partly overwritten.
  return affine1.read_parameters(stream) && affine2.read_parameters(stream) &&
         affine3.read_parameters(stream);
}

bool LayerStack::write_parameters(std::ostream& stream) const {
  write_little_endian<std::uint32_t>(stream, LayerStackHash);
  return affine1.write_parameters(stream) && affine2.write_parameters(stream) &&
         affine3.write_parameters(stream);
}

template <typename Kernels>
std::int32_t LayerStack::propagate(const std::uint8_t* features, StackBuffer& buffer, int lanes) const {
  const std::uint8_t* in = Layers::InputSlice<L1Inputs, 0>::propagate(features);
  Kernels::affine1(affine1.biases, affine1.weights, in, buffer.h1, affine1.blockGroup, lanes);
  Layers::ClippedReLU<L1Outputs>::propagate(buffer.h1, buffer.a1);
  // The second layer reads 32 bytes but the first yields 8; without this, leftover buffer contents
  // would enter the sums.
  for (int i = L1Outputs; i < L2Inputs; ++i)
    buffer.a1[i] = 0;
  Kernels::affine2(affine2.biases, affine2.weights, buffer.a1, buffer.h2);
  Kernels::clipped_relu32(buffer.h2, buffer.a2);
  buffer.output = Kernels::affine3(affine3.biases[0], affine3.weights, buffer.a2);
  return buffer.output;
}

// The template body lives in this file, so each kernel set used elsewhere needs its instantiation
// here.
template std::int32_t LayerStack::propagate<PlainKernels>(const std::uint8_t*, StackBuffer&, int) const;
#if defined(__AVX2__)
template std::int32_t LayerStack::propagate<Avx2Kernels>(const std::uint8_t*, StackBuffer&, int) const;
#endif

}  // namespace Torvane::Eval::NNUE
