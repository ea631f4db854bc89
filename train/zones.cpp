/*
 * Builds a table that sends each king bucket to the first bucket of its zone, then applies it on
 * both sides of training: to a sample's feature indices, and to the weight rows those indices
 * select. Every function taking the table relies on a zone's first bucket mapping to itself.
 */
#include "train/zones.h"

#include <algorithm>

namespace Torvane::Train {

std::vector<int> king_zones() {
  // Bucket b stands for the oriented king square on rank 8 - b / 4 of its own
  // side and file h - b % 4 (e-h only).
  std::vector<int> zoneOf(32);
  for (int b = 0; b < 32; ++b) {
    const int rank = 7 - b / 4;  // 0 = own back rank
    const int file = 7 - b % 4;  // 4 = e ... 7 = h
    // Bucket 29 gives rank 0, file 6, so zone 28; bucket 31 gives file 4, so zone 30.
    zoneOf[std::size_t(b)] = rank == 0 ? (file >= 6 ? 28 : 30) : rank == 1 ? 24 : 0;
  }
  return zoneOf;
}

void map_to_zones(Sample& s, const std::vector<int>& zoneOf, int featuresPerBucket) {
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < s.count[k]; ++i) {
      const int f = s.features[k][i];
      // Only the bucket part changes; the remainder keeps its place within the bucket. No zone
      // starts above its own buckets, so the index cannot grow past 16 bits.
      s.features[k][i] =
          std::uint16_t(zoneOf[std::size_t(f / featuresPerBucket)] * featuresPerBucket + f % featuresPerBucket);
    }
}

void spread_zones(Model& m, const std::vector<int>& zoneOf) {
  const Dims& d = m.dims;
  const Layout& L = m.layout;
  const int per = d.virtuals;
  for (int b = 0; b < int(zoneOf.size()); ++b) {
    const int from = zoneOf[std::size_t(b)];
    // First buckets are skipped, so no source row is overwritten while others still copy from it.
    if (from == b)
      continue;
    for (int v = 0; v < per; ++v) {
      const std::size_t src = std::size_t(from * per + v), dst = std::size_t(b * per + v);
      std::copy_n(m.p.begin() + std::ptrdiff_t(L.ftW + src * std::size_t(d.half)), d.half,
                  m.p.begin() + std::ptrdiff_t(L.ftW + dst * std::size_t(d.half)));
      std::copy_n(m.p.begin() + std::ptrdiff_t(L.psqW + src * std::size_t(d.buckets)), d.buckets,
                  m.p.begin() + std::ptrdiff_t(L.psqW + dst * std::size_t(d.buckets)));
    }
  }
}

bool rows_follow_zones(const Model& m, const std::vector<int>& zoneOf) {
  const Dims& d = m.dims;
  const Layout& L = m.layout;
  const int per = d.virtuals;
  // Rows src and dst of the table at `at`, n floats a row, equal.
  auto same = [&](std::size_t at, std::size_t n, std::size_t src, std::size_t dst) {
    const float* t = m.p.data() + at;
    // The comparison is exact, so a single differing weight makes the answer false.
    return std::equal(t + src * n, t + (src + 1) * n, t + dst * n);
  };
  for (int b = 0; b < int(zoneOf.size()); ++b) {
    const int from = zoneOf[std::size_t(b)];
    if (from == b)
      continue;
    for (int v = 0; v < per; ++v) {
      const std::size_t src = std::size_t(from * per + v), dst = std::size_t(b * per + v);
      if (!same(L.ftW, std::size_t(d.half), src, dst) || !same(L.psqW, std::size_t(d.buckets), src, dst))
        return false;
    }
  }
  return true;
}

}  // namespace Torvane::Train
