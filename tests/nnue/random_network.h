#pragma once

// A network with random parameters, kept in plain arrays and written in the
// file layout straight from its table, plus a slow reference evaluation that
// works from those arrays alone. Used by the tests and by tools/make_test_net.
// Deliberately shares no code with the engine's loader or inference.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace VelmoraTest {

class Xorshift {
 public:
  explicit Xorshift(std::uint64_t seed) : s(seed ? seed : 0x9E3779B97F4A7C15ULL) {}
  std::uint64_t next() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
  // Uniform in [lo, hi].
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + std::int64_t(next() % std::uint64_t(hi - lo + 1));
  }
  // count values of range(lo, hi) in a row (the steps of next(), written out
  // again). The loop keeps the state in a local
  // and makes no call per value: the sanitizer builds compile the tests
  // unoptimised, and every test process draws its 23 million weights afresh.
  template <typename T>
  void fill(T* out, std::size_t count, std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = std::uint64_t(hi - lo + 1);
    std::uint64_t x = s;
    for (std::size_t i = 0; i < count; ++i) {
      x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
      out[i] = T(lo + std::int64_t((x * 2685821657736338717ULL) % span));
    }
    s = x;
  }

 private:
  std::uint64_t s;
};

struct PlainStack {
  std::int32_t b1[8];
  std::int8_t w1[8][2048];
  std::int32_t b2[32];
  std::int8_t w2[32][32];
  std::int32_t b3;
  std::int8_t w3[32];
};

struct PlainNetwork {
  static constexpr int Features = 22528;
  static constexpr int Half = 1024;

  std::string description;
  std::vector<std::int16_t> biases = std::vector<std::int16_t>(Half);
  std::vector<std::int16_t> weights = std::vector<std::int16_t>(std::size_t(Features) * Half);
  std::vector<std::int32_t> psqtWeights = std::vector<std::int32_t>(std::size_t(Features) * 8);
  std::vector<PlainStack> stacks = std::vector<PlainStack>(8);

  // Typical: values that keep the clamps mostly unsaturated and evaluations
  // within a few pawns. Extreme: every value drawn over its type's whole range,
  // so sums wrap and clamps saturate.
  enum class Scale { Typical, Extreme };

  static PlainNetwork random(std::uint64_t seed, Scale scale, std::string desc = "random test network") {
    PlainNetwork n;
    n.description = std::move(desc);
    Xorshift rng(seed);
    const bool x = scale == Scale::Extreme;
    // Typical values within ±lim, extreme ones over the type's whole range.
    auto draw = [&](auto* out, std::size_t count, std::int64_t lim) {
      using T = std::remove_pointer_t<decltype(out)>;
      if (x)
        rng.fill(out, count, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      else
        rng.fill(out, count, -lim, lim);
    };
    if (x)
      draw(n.biases.data(), n.biases.size(), 0);
    else
      rng.fill(n.biases.data(), n.biases.size(), -40, 80);  // leaning positive
    draw(n.weights.data(), n.weights.size(), 24);
    draw(n.psqtWeights.data(), n.psqtWeights.size(), 3000);
    for (auto& s : n.stacks) {
      draw(s.b1, 8, 2000);
      draw(&s.w1[0][0], 8 * 2048, 4);
      draw(s.b2, 32, 500);
      draw(&s.w2[0][0], 32 * 32, 30);
      draw(&s.b3, 1, 1000);
      draw(s.w3, 32, 60);
    }
    return n;
  }

  // Gives every king bucket the rows of bucket 0 (what a network trained without
  // rows of its own per bucket looks like). With exceptions, two features stay
  // apart: one keeps its own random rows, one copies the transformer row but not
  // the bucket row. Returns the number of distinct row pairs left.
  int share_bucket_rows(bool exceptions) {
    for (std::size_t f = 704; f < std::size_t(Features); ++f) {
      if (exceptions && f == SharedRowsOwnFeature) continue;
      // Whole rows at a time: the tests run unoptimised under the sanitizers.
      std::copy_n(weights.data() + (f % 704) * Half, Half, weights.data() + f * Half);
      std::copy_n(psqtWeights.data() + (f % 704) * 8, 8, psqtWeights.data() + f * 8);
    }
    if (!exceptions) return 704;
    psqtWeights[SharedRowsOwnPsqtFeature * 8 + 3] += 1;
    return 704 + 2;
  }
  // Gives the buckets of each rank of king squares (four buckets each) the rows
  // of the rank's first bucket: what a network trained with rows per king zone
  // looks like.
  void share_rows_per_rank() {
    for (std::size_t f = 0; f < std::size_t(Features); ++f) {
      const std::size_t first = f / (4 * 704) * (4 * 704) + f % 704;
      if (first == f) continue;
      std::copy_n(weights.data() + first * Half, Half, weights.data() + f * Half);
      std::copy_n(psqtWeights.data() + first * 8, 8, psqtWeights.data() + f * 8);
    }
  }
  // Zeroes every transformer bias and row from `lane` on (a network trained
  // narrower than the file).
  void zero_lanes_from(int lane) {
    std::fill(biases.begin() + lane, biases.end(), std::int16_t(0));
    for (std::size_t f = 0; f < std::size_t(Features); ++f)
      std::fill_n(weights.data() + f * Half + lane, Half - lane, std::int16_t(0));
  }
  static constexpr std::size_t SharedRowsOwnFeature = 704 * 7 + 5;
  static constexpr std::size_t SharedRowsOwnPsqtFeature = 704 * 20 + 6;

  // Little-endian, field by field, in the order of the file layout; arrays in
  // one piece (byte by byte only on a big-endian host).
  std::string serialize() const {
    std::string out;
    out.reserve(47001168 + description.size());
    auto put = [&out](const auto* values, std::size_t count) {
      using T = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
      const std::uint16_t probe = 1;
      if (*reinterpret_cast<const unsigned char*>(&probe) == 1) {
        out.append(reinterpret_cast<const char*>(values), count * sizeof(T));
        return;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const auto u = std::make_unsigned_t<T>(values[i]);
        for (std::size_t k = 0; k < sizeof(T); ++k) out.push_back(char((u >> (8 * k)) & 0xFF));
      }
    };
    auto u32 = [&](std::uint32_t v) { put(&v, 1); };

    u32(0x7AF32F20u);
    u32(0x1C102EECu);
    u32(std::uint32_t(description.size()));
    out += description;
    u32(0x7F2344B8u);
    put(biases.data(), biases.size());
    put(weights.data(), weights.size());
    put(psqtWeights.data(), psqtWeights.size());
    for (const auto& s : stacks) {
      u32(0x63336A54u);
      put(s.b1, 8);
      put(&s.w1[0][0], 8 * 2048);
      put(s.b2, 32);
      put(&s.w2[0][0], 32 * 32);
      put(&s.b3, 1);
      put(s.w3, 32);
    }
    return out;
  }

  void write(std::ostream& out) const {
    const std::string bytes = serialize();
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
};

// ---------------------------------------------------------------------------
// Reference evaluation, integer only. A board is 64 piece codes (colour * 8 +
// type, 0 = empty; a1 = 0). 64-bit intermediates with explicit wrapping stand
// for the 16- and 32-bit sums.

inline std::int64_t wrap16(std::int64_t v) { return std::int64_t(std::int16_t(std::uint16_t(std::uint64_t(v) & 0xFFFF))); }
inline std::int64_t wrap32(std::int64_t v) { return std::int64_t(std::int32_t(std::uint32_t(std::uint64_t(v) & 0xFFFFFFFF))); }

inline int reference_feature(int perspective, int square, int piece, int kingSquare) {
  // Black looks at the board upside down; a king on files a-d mirrors the view.
  int o = (perspective == 1 ? 56 : 0) ^ ((kingSquare % 8) < 4 ? 7 : 0);
  int ok = kingSquare ^ o;  // oriented king square, always on files e-h
  int bucket = 31 - 4 * (ok / 8) - (ok % 8 - 4);
  int pieceColor = piece / 8, pieceType = piece % 8;
  int plane;
  if (pieceType == 6)
    plane = 10;
  else
    plane = 2 * (pieceType - 1) + (pieceColor == perspective ? 0 : 1);
  return (square ^ o) + 64 * plane + 704 * bucket;
}

struct ReferenceResult {
  std::int64_t sums[2][1024];
  std::int64_t psqtSums[2][8];
  std::uint8_t features[2048];
  int bucket;
  std::int64_t h1[8], a1[8], h2[32], a2[32];
  std::int64_t psqt, positional;
  std::int64_t value;  // the evaluation with the requested blend
};

inline std::int64_t reference_clipped(std::int64_t v) {
  // Arithmetic shift: rounds toward minus infinity.
  std::int64_t s = v >= 0 ? v / 64 : -((-v + 63) / 64);
  return s < 0 ? 0 : s > 127 ? 127 : s;
}

inline void reference_evaluate(const PlainNetwork& n, const std::array<int, 64>& board, int sideToMove,
                               bool adjusted, ReferenceResult& r) {
  int kingSquare[2] = {-1, -1};
  int pieces = 0;
  for (int s = 0; s < 64; ++s)
    if (board[s]) {
      ++pieces;
      if (board[s] % 8 == 6) kingSquare[board[s] / 8] = s;
    }
  for (int p = 0; p < 2; ++p) {
    const std::int16_t* biases = n.biases.data();
    for (int j = 0; j < 1024; ++j) r.sums[p][j] = biases[j];
    for (int k = 0; k < 8; ++k) r.psqtSums[p][k] = 0;
    for (int s = 0; s < 64; ++s)
      if (board[s]) {
        const std::size_t f = std::size_t(reference_feature(p, s, board[s], kingSquare[p]));
        // Through plain pointers: the tests run unoptimised under the sanitizers.
        const std::int16_t* row = n.weights.data() + f * 1024;
        const std::int32_t* psqtRow = n.psqtWeights.data() + f * 8;
        for (int j = 0; j < 1024; ++j) r.sums[p][j] = wrap16(r.sums[p][j] + row[j]);
        for (int k = 0; k < 8; ++k) r.psqtSums[p][k] = wrap32(r.psqtSums[p][k] + psqtRow[k]);
      }
  }
  const int us = sideToMove, them = 1 - sideToMove;
  for (int j = 0; j < 1024; ++j) {
    auto clamp = [](std::int64_t v) { return std::uint8_t(v < 0 ? 0 : v > 127 ? 127 : v); };
    r.features[j] = clamp(r.sums[us][j]);
    r.features[1024 + j] = clamp(r.sums[them][j]);
  }
  r.bucket = (pieces - 1) / 4;
  if (r.bucket > 7) r.bucket = 7;
  // Truncating division, as in C++.
  r.psqt = (r.psqtSums[us][r.bucket] - r.psqtSums[them][r.bucket]) / 2;

  const PlainStack& st = n.stacks[std::size_t(r.bucket)];
  for (int o = 0; o < 8; ++o) {
    std::int64_t h = st.b1[o];
    for (int i = 0; i < 2048; ++i) h += std::int64_t(st.w1[o][i]) * r.features[i];
    r.h1[o] = wrap32(h);
    r.a1[o] = reference_clipped(r.h1[o]);
  }
  for (int o = 0; o < 32; ++o) {
    std::int64_t h = st.b2[o];
    for (int i = 0; i < 8; ++i) h += std::int64_t(st.w2[o][i]) * r.a1[i];
    r.h2[o] = wrap32(h);
    r.a2[o] = reference_clipped(r.h2[o]);
  }
  std::int64_t out = st.b3;
  for (int i = 0; i < 32; ++i) out += std::int64_t(st.w3[i]) * r.a2[i];
  r.positional = wrap32(out);

  r.value = adjusted ? ((121 * r.psqt + 135 * r.positional) / 128) / 16 : (r.psqt + r.positional) / 16;
}

}  // namespace VelmoraTest
