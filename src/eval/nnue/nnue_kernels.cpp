#include "eval/nnue/nnue_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace Torvane::Eval::NNUE {

namespace {

// Wrapping arithmetic without signed overflow: the sums of a file with extreme
// values must come out the same in both forms, and plain C++ may not rely on
// signed overflow.
inline std::int16_t add16(std::int16_t a, std::int16_t b) {
  return std::int16_t(std::uint16_t(std::uint16_t(a) + std::uint16_t(b)));
}
inline std::int16_t sub16(std::int16_t a, std::int16_t b) {
  return std::int16_t(std::uint16_t(std::uint16_t(a) - std::uint16_t(b)));
}
inline std::int32_t add32(std::int32_t a, std::int32_t b) {
  return std::int32_t(std::uint32_t(a) + std::uint32_t(b));
}
inline std::int32_t sub32(std::int32_t a, std::int32_t b) {
  return std::int32_t(std::uint32_t(a) - std::uint32_t(b));
}

template <typename Row>
inline const Row* row(const Row* weights, std::uint32_t index) {
  return weights + std::size_t(index) * HalfDimensions;
}
inline const std::int32_t* psqt_row(const std::int32_t* psqtWeights, std::uint32_t index) {
  return psqtWeights + std::size_t(index) * PSQTBuckets;
}

inline std::uint8_t clipped(std::int32_t x) {
  return std::uint8_t(std::clamp(x >> ClippedReLUShift, 0, ClippedReLUMax));
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain C++

template <typename Row>
void PlainKernels::refresh(const std::int16_t* biases, const Row* weights,
                           const std::int32_t* psqtWeights, const IndexList& active,
                           std::int16_t* sums, std::int32_t* psqtSums, int lanes) {
  std::memcpy(sums, biases, std::size_t(lanes) * sizeof(std::int16_t));
  std::fill_n(psqtSums, PSQTBuckets, 0);
  for (std::uint32_t index : active) {
    const Row* w = row(weights, index);
    for (int j = 0; j < lanes; ++j)
      sums[j] = add16(sums[j], w[j]);
    const std::int32_t* pw = psqt_row(psqtWeights, index);
    for (int k = 0; k < PSQTBuckets; ++k)
      psqtSums[k] = add32(psqtSums[k], pw[k]);
  }
}

template <typename Row>
void PlainKernels::update(const Row* weights, const std::int32_t* psqtWeights,
                          const std::int16_t* srcSums, const std::int32_t* srcPsqt,
                          const IndexList* removed, const IndexList* added, int steps,
                          std::int16_t* const* dstSums, std::int32_t* const* dstPsqt, int lanes) {
  const std::int16_t* from = srcSums;
  const std::int32_t* fromPsqt = srcPsqt;
  for (int k = 0; k < steps; ++k) {
    std::int16_t* to = dstSums[k];
    std::int32_t* toPsqt = dstPsqt[k];
    std::memcpy(to, from, std::size_t(lanes) * sizeof(std::int16_t));
    std::memcpy(toPsqt, fromPsqt, PSQTBuckets * sizeof(std::int32_t));
    for (std::uint32_t index : removed[k]) {
      const Row* w = row(weights, index);
      for (int j = 0; j < lanes; ++j)
        to[j] = sub16(to[j], w[j]);
      const std::int32_t* pw = psqt_row(psqtWeights, index);
      for (int b = 0; b < PSQTBuckets; ++b)
        toPsqt[b] = sub32(toPsqt[b], pw[b]);
    }
    for (std::uint32_t index : added[k]) {
      const Row* w = row(weights, index);
      for (int j = 0; j < lanes; ++j)
        to[j] = add16(to[j], w[j]);
      const std::int32_t* pw = psqt_row(psqtWeights, index);
      for (int b = 0; b < PSQTBuckets; ++b)
        toPsqt[b] = add32(toPsqt[b], pw[b]);
    }
    from = to;
    fromPsqt = toPsqt;
  }
}

template void PlainKernels::refresh(const std::int16_t*, const std::int16_t*, const std::int32_t*,
                                    const IndexList&, std::int16_t*, std::int32_t*, int);
template void PlainKernels::refresh(const std::int16_t*, const std::int8_t*, const std::int32_t*,
                                    const IndexList&, std::int16_t*, std::int32_t*, int);
template void PlainKernels::update(const std::int16_t*, const std::int32_t*, const std::int16_t*,
                                   const std::int32_t*, const IndexList*, const IndexList*, int,
                                   std::int16_t* const*, std::int32_t* const*, int);
template void PlainKernels::update(const std::int8_t*, const std::int32_t*, const std::int16_t*,
                                   const std::int32_t*, const IndexList*, const IndexList*, int,
                                   std::int16_t* const*, std::int32_t* const*, int);

void PlainKernels::clamp_sums(const std::int16_t* sums, std::uint8_t* out, int lanes) {
  for (int j = 0; j < lanes; ++j)
    out[j] = std::uint8_t(std::clamp<int>(sums[j], 0, 127));
}

int affine1_block_group(const std::int8_t* weights, std::size_t count) {
  int maxAbs = 0;
  for (std::size_t i = 0; i < count; ++i)
    maxAbs = std::max(maxAbs, std::abs(int(weights[i])));
  return maxAbs <= FourBlockWeightBound ? 4 : maxAbs <= TwoBlockWeightBound ? 2 : 1;
}

void PlainKernels::affine1(const std::int32_t* biases, const std::int8_t* weights,
                           const std::uint8_t* in, std::int32_t* out, int, int lanes) {
  // Block b of 8 inputs holds each output's 8 weights for that block in turn, so
  // lane j of a block always belongs to output j / 8 and input j % 8: 64 running
  // sums, one per lane, then 8 of them per output. Unsigned sums wrap like the
  // vector code; each product (at most 128 * 127) is exact.
  std::uint32_t acc[64] = {};
  // Only the live blocks of each side: the inputs beyond are zero by contract.
  const int sideBlocks = HalfDimensions / 8, liveBlocks = lanes / 8;
  for (int side = 0; side < 2; ++side)
    for (int b = side * sideBlocks; b < side * sideBlocks + liveBlocks; ++b) {
      const std::int8_t* w = weights + 64 * b;
      std::uint8_t x[64];  // the block's 8 inputs once per output
      for (int o = 0; o < L1Outputs; ++o)
        std::memcpy(x + 8 * o, in + 8 * b, 8);
      for (int j = 0; j < 64; ++j)
        acc[j] += std::uint32_t(int(w[j]) * int(x[j]));
    }
  for (int o = 0; o < L1Outputs; ++o) {
    std::uint32_t sum = std::uint32_t(biases[o]);
    for (int i = 0; i < 8; ++i)
      sum += acc[8 * o + i];
    out[o] = std::int32_t(sum);
  }
}

void PlainKernels::affine2(const std::int32_t* biases, const std::int8_t* weights,
                           const std::uint8_t* in, std::int32_t* out) {
  for (int o = 0; o < L2Outputs; ++o) {
    std::int32_t s = 0;  // at most 32 * 255 * 128
    for (int i = 0; i < L2Inputs; ++i)
      s += int(weights[o * L2Inputs + i]) * int(in[i]);
    out[o] = add32(biases[o], s);
  }
}

std::int32_t PlainKernels::affine3(std::int32_t bias, const std::int8_t* weights,
                                   const std::uint8_t* in) {
  std::int32_t s = 0;
  for (int i = 0; i < L3Inputs; ++i)
    s += int(weights[i]) * int(in[i]);
  return add32(bias, s);
}

void PlainKernels::clipped_relu32(const std::int32_t* in, std::uint8_t* out) {
  for (int i = 0; i < 32; ++i)
    out[i] = clipped(in[i]);
}

// ---------------------------------------------------------------------------
// AVX2

#if defined(__AVX2__)

namespace {

// The 1024 sums are handled in chunks of 128 lanes (eight registers), so every
// change of a step is applied while the chunk stays in registers.
constexpr int ChunkLanes = LaneStep;
constexpr int RegsPerChunk = ChunkLanes / 16;

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Sixteen weights of a row as 16-bit lanes.
inline __m256i load_weights(const std::int16_t* w) { return load(w); }
inline __m256i load_weights(const std::int8_t* w) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// Horizontal sum of eight 32-bit lanes (wrapping).
inline std::int32_t hsum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

// Products of unsigned inputs and signed weights, summed in pairs to 16 bits and
// in fours to 32. The pair step saturates, but the inputs are always clamped
// outputs (0..127) and 2 * 127 * 128 fits in 16 bits, so it never does.
inline __m256i dot4(__m256i x, __m256i w) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), _mm256_set1_epi16(1));
}

}  // namespace

template <typename Row>
void Avx2Kernels::refresh(const std::int16_t* biases, const Row* weights,
                          const std::int32_t* psqtWeights, const IndexList& active,
                          std::int16_t* sums, std::int32_t* psqtSums, int lanes) {
  for (int c = 0; c < lanes / ChunkLanes; ++c) {
    const int offset = c * ChunkLanes;
    __m256i acc[RegsPerChunk];
    for (int r = 0; r < RegsPerChunk; ++r)
      acc[r] = load(biases + offset + 16 * r);
    for (std::uint32_t index : active) {
      const Row* w = row(weights, index) + offset;
      for (int r = 0; r < RegsPerChunk; ++r)
        acc[r] = _mm256_add_epi16(acc[r], load_weights(w + 16 * r));
    }
    for (int r = 0; r < RegsPerChunk; ++r)
      store(sums + offset + 16 * r, acc[r]);
  }
  __m256i p = _mm256_setzero_si256();
  for (std::uint32_t index : active)
    p = _mm256_add_epi32(p, load(psqt_row(psqtWeights, index)));
  store(psqtSums, p);
}

template <typename Row>
void Avx2Kernels::update(const Row* weights, const std::int32_t* psqtWeights,
                         const std::int16_t* srcSums, const std::int32_t* srcPsqt,
                         const IndexList* removed, const IndexList* added, int steps,
                         std::int16_t* const* dstSums, std::int32_t* const* dstPsqt, int lanes) {
  for (int c = 0; c < lanes / ChunkLanes; ++c) {
    const int offset = c * ChunkLanes;
    __m256i acc[RegsPerChunk];
    for (int r = 0; r < RegsPerChunk; ++r)
      acc[r] = load(srcSums + offset + 16 * r);
    for (int k = 0; k < steps; ++k) {
      for (std::uint32_t index : removed[k]) {
        const Row* w = row(weights, index) + offset;
        for (int r = 0; r < RegsPerChunk; ++r)
          acc[r] = _mm256_sub_epi16(acc[r], load_weights(w + 16 * r));
      }
      for (std::uint32_t index : added[k]) {
        const Row* w = row(weights, index) + offset;
        for (int r = 0; r < RegsPerChunk; ++r)
          acc[r] = _mm256_add_epi16(acc[r], load_weights(w + 16 * r));
      }
      for (int r = 0; r < RegsPerChunk; ++r)
        store(dstSums[k] + offset + 16 * r, acc[r]);
    }
  }
  __m256i p = load(srcPsqt);
  for (int k = 0; k < steps; ++k) {
    for (std::uint32_t index : removed[k])
      p = _mm256_sub_epi32(p, load(psqt_row(psqtWeights, index)));
    for (std::uint32_t index : added[k])
      p = _mm256_add_epi32(p, load(psqt_row(psqtWeights, index)));
    store(dstPsqt[k], p);
  }
}

template void Avx2Kernels::refresh(const std::int16_t*, const std::int16_t*, const std::int32_t*,
                                   const IndexList&, std::int16_t*, std::int32_t*, int);
template void Avx2Kernels::refresh(const std::int16_t*, const std::int8_t*, const std::int32_t*,
                                   const IndexList&, std::int16_t*, std::int32_t*, int);
template void Avx2Kernels::update(const std::int16_t*, const std::int32_t*, const std::int16_t*,
                                  const std::int32_t*, const IndexList*, const IndexList*, int,
                                  std::int16_t* const*, std::int32_t* const*, int);
template void Avx2Kernels::update(const std::int8_t*, const std::int32_t*, const std::int16_t*,
                                  const std::int32_t*, const IndexList*, const IndexList*, int,
                                  std::int16_t* const*, std::int32_t* const*, int);

void Avx2Kernels::clamp_sums(const std::int16_t* sums, std::uint8_t* out, int lanes) {
  const __m256i zero = _mm256_setzero_si256();
  for (int j = 0; j < lanes; j += 32) {
    // Saturating packs clamp to -128..127; the max with zero finishes the job.
    // packs works within 128-bit halves, so the quarters are put back in order.
    __m256i p = _mm256_packs_epi16(load(sums + j), load(sums + j + 16));
    p = _mm256_max_epi8(p, zero);
    store(out + j, _mm256_permute4x64_epi64(p, 0xD8));
  }
}

namespace {

// Group blocks at a time: their pair sums are added in 16 bits (exact under the
// weight bound of affine1_block_group), then widened once. The widening is a
// multiply, and the multipliers are what this layer waits on.
template <int Group>
void affine1_grouped(const std::int32_t* biases, const std::int8_t* weights,
                     const std::uint8_t* in, std::int32_t* out, int lanes) {
  // acc0 holds two partial sums for each of outputs 0-3, acc1 for outputs 4-7.
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  // Only the live blocks of each side; LaneStep / 8 is a multiple of every Group.
  const int sideBlocks = HalfDimensions / 8, liveBlocks = lanes / 8;
  for (int side = 0; side < 2; ++side)
    for (int b = side * sideBlocks; b < side * sideBlocks + liveBlocks; b += Group) {
      __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
      for (int g = 0; g < Group; ++g) {
        std::int64_t x;
        std::memcpy(&x, in + 8 * (b + g), 8);
        const __m256i xs = _mm256_set1_epi64x(x);
        const std::int8_t* w = weights + 64 * (b + g);
        s0 = _mm256_add_epi16(s0, _mm256_maddubs_epi16(xs, load(w)));
        s1 = _mm256_add_epi16(s1, _mm256_maddubs_epi16(xs, load(w + 32)));
      }
      const __m256i ones = _mm256_set1_epi16(1);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(s0, ones));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(s1, ones));
    }
  // hadd gives [o0 o1 o4 o5 | o2 o3 o6 o7]; put the outputs back in order.
  __m256i sums = _mm256_hadd_epi32(acc0, acc1);
  sums = _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  store(out, _mm256_add_epi32(sums, load(biases)));
}

}  // namespace

void Avx2Kernels::affine1(const std::int32_t* biases, const std::int8_t* weights,
                          const std::uint8_t* in, std::int32_t* out, int group, int lanes) {
  if (group >= 4)
    affine1_grouped<4>(biases, weights, in, out, lanes);
  else if (group >= 2)
    affine1_grouped<2>(biases, weights, in, out, lanes);
  else
    affine1_grouped<1>(biases, weights, in, out, lanes);
}

void Avx2Kernels::affine2(const std::int32_t* biases, const std::int8_t* weights,
                          const std::uint8_t* in, std::int32_t* out) {
  const __m256i x = load(in);
  for (int g = 0; g < L2Outputs; g += 8) {
    __m256i p[8];
    for (int k = 0; k < 8; ++k)
      p[k] = dot4(x, load(weights + (g + k) * L2Inputs));
    const __m256i s01 = _mm256_hadd_epi32(p[0], p[1]), s23 = _mm256_hadd_epi32(p[2], p[3]);
    const __m256i s45 = _mm256_hadd_epi32(p[4], p[5]), s67 = _mm256_hadd_epi32(p[6], p[7]);
    const __m256i s0123 = _mm256_hadd_epi32(s01, s23), s4567 = _mm256_hadd_epi32(s45, s67);
    // Each half of s0123 holds outputs 0-3 over half of the inputs: add the halves.
    const __m256i lo = _mm256_permute2x128_si256(s0123, s4567, 0x20);
    const __m256i hi = _mm256_permute2x128_si256(s0123, s4567, 0x31);
    store(out + g, _mm256_add_epi32(_mm256_add_epi32(lo, hi), load(biases + g)));
  }
}

std::int32_t Avx2Kernels::affine3(std::int32_t bias, const std::int8_t* weights,
                                  const std::uint8_t* in) {
  return add32(bias, hsum(dot4(load(in), load(weights))));
}

void Avx2Kernels::clipped_relu32(const std::int32_t* in, std::uint8_t* out) {
  const __m256i a = _mm256_srai_epi32(load(in), ClippedReLUShift);
  const __m256i b = _mm256_srai_epi32(load(in + 8), ClippedReLUShift);
  const __m256i c = _mm256_srai_epi32(load(in + 16), ClippedReLUShift);
  const __m256i d = _mm256_srai_epi32(load(in + 24), ClippedReLUShift);
  // Saturating packs to 16 and then 8 bits keep the clamp exact; a max with zero
  // removes the negative side. The packs interleave 128-bit halves, undone last.
  __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  p = _mm256_max_epi8(p, _mm256_setzero_si256());
  store(out, _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

#endif  // __AVX2__

}  // namespace Torvane::Eval::NNUE
