#include "eval/nnue/nnue_feature_transformer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "board/position.h"
#include "eval/nnue/half_ka_v2_hm.h"
#include "eval/nnue/nnue_common.h"
#include "eval/nnue/nnue_kernels.h"

namespace Torvane::Eval::NNUE {

using FeatureSet = Features::HalfKAv2_hm;

std::uint64_t parameterGeneration = 1;

namespace {

// A refresh after a king move starts again from the king's square. Each thread
// keeps, per side and king square, the sums of the last position refreshed with
// that king there and which pieces they cover; a refresh then only replays the
// difference. Wrapping sums do not depend on the order of the rows, so the result
// equals a refresh from the biases.
struct RefreshEntry {
  alignas(64) std::int16_t sums[HalfDimensions];
  std::int32_t psqtSums[PSQTBuckets];
  Bitboard byColor[ColorNB];
  Bitboard byType[PieceTypeNB];
  bool valid;
};

struct RefreshCache {
  std::uint64_t generation;  // parameterGeneration the entries belong to
  RefreshEntry entries[ColorNB][SquareNB];
};

thread_local RefreshCache refreshCache;

}  // namespace

namespace {

// Only tells rows apart quickly: equal hashes are compared in full.
std::uint64_t mix(std::uint64_t h, const void* p, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, static_cast<const char*>(p) + i, 8);
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  return h;
}

// Where huge pages can back the rows: the search reads them scattered.
template <typename T>
RowsPtr<T> reserve_rows(std::size_t rows, std::size_t width) {
  return RowsPtr<T>(static_cast<T*>(large_page_alloc_raw(rows * width * sizeof(T))));
}

bool fits_in_bytes(const std::int16_t* row) {
  return std::all_of(row, row + HalfDimensions, [](std::int16_t w) { return w >= INT8_MIN && w <= INT8_MAX; });
}

template <typename T>
bool same_row(const T* stored, const std::int16_t* row) {
  for (int i = 0; i < HalfDimensions; ++i)
    if (stored[i] != row[i])
      return false;
  return true;
}

// The distinct weight rows in the order they first appear, kept as bytes as
// long as every row fits in them. Room for every feature's row is reserved, but
// only the rows stored take memory.
struct DistinctRows {
  RowsPtr<std::int8_t> bytes = reserve_rows<std::int8_t>(InputDimensions, HalfDimensions);
  RowsPtr<std::int16_t> wide;
  std::size_t count = 0;

  bool equals(std::size_t r, const std::int16_t* row) const {
    return bytes ? same_row(bytes.get() + r * HalfDimensions, row)
                 : same_row(wide.get() + r * HalfDimensions, row);
  }

  bool append(const std::int16_t* row) {
    if (bytes && !fits_in_bytes(row)) {
      // A row beyond a byte: every row goes to 16 bits. It equals none of the
      // rows so far, which all fit.
      wide = reserve_rows<std::int16_t>(InputDimensions, HalfDimensions);
      if (!wide)
        return false;
      std::copy(bytes.get(), bytes.get() + count * HalfDimensions, wide.get());
      bytes.reset();
    }
    if (bytes)
      std::copy(row, row + HalfDimensions, bytes.get() + count * HalfDimensions);
    else
      std::copy(row, row + HalfDimensions, wide.get() + count * HalfDimensions);
    ++count;
    return true;
  }

  // Rows source[0], source[1], ... as a block of their own.
  template <typename T>
  static RowsPtr<T> gather(const T* rows, const std::vector<std::uint16_t>& source) {
    RowsPtr<T> out = reserve_rows<T>(source.size(), HalfDimensions);
    if (out)
      for (std::size_t r = 0; r < source.size(); ++r)
        std::copy(rows + std::size_t(source[r]) * HalfDimensions,
                  rows + std::size_t(source[r] + 1) * HalfDimensions, out.get() + r * HalfDimensions);
    return out;
  }
};

}  // namespace

void FeatureTransformer::weight_row(std::uint32_t feature, std::int16_t* out) const {
  const std::size_t r = std::size_t(rowOf[feature]) * HalfDimensions;
  if (byteRows)
    std::copy(byteRows.get() + r, byteRows.get() + r + HalfDimensions, out);
  else
    std::copy(wideRows.get() + r, wideRows.get() + r + HalfDimensions, out);
}

void FeatureTransformer::find_active_lanes() {
  int last = -1;  // the highest lane seen non-zero
  auto scan = [&last](const auto* values) {
    for (int j = HalfDimensions - 1; j > last; --j)
      if (values[j]) {
        last = j;
        return;
      }
  };
  scan(biases);
  with_rows([&](const auto* rows) {
    for (int r = 0; r < distinctRows && last < HalfDimensions - 1; ++r)
      scan(rows + std::size_t(r) * HalfDimensions);
  });
  activeLanes = std::max(LaneStep, (last + LaneStep) / LaneStep * LaneStep);
}

void FeatureTransformer::clear() {
  std::fill(std::begin(biases), std::end(biases), std::int16_t(0));
  std::fill(std::begin(rowOf), std::end(rowOf), std::uint16_t(0));
  std::fill(std::begin(bucketRowGroup), std::end(bucketRowGroup), std::uint8_t(0));
  distinctRows = 1;
  wideRows.reset();
  // Not in huge pages: a file read next replaces them.
  byteRows.reset(static_cast<std::int8_t*>(aligned_alloc_raw(64, HalfDimensions)));
  psqtRows.reset(static_cast<std::int32_t*>(aligned_alloc_raw(64, PSQTBuckets * sizeof(std::int32_t))));
  if (byteRows && psqtRows) {
    std::fill(byteRows.get(), byteRows.get() + HalfDimensions, std::int8_t(0));
    std::fill(psqtRows.get(), psqtRows.get() + PSQTBuckets, 0);
  }
  activeLanes = LaneStep;
}

bool FeatureTransformer::read_parameters(std::istream& stream) {
  // Whatever goes wrong leaves a transformer of zeros: nothing of a partial
  // read is used.
  auto fail = [this] {
    clear();
    return false;
  };

  if (read_little_endian<std::uint32_t>(stream) != TransformerHash || stream.fail())
    return fail();
  read_little_endian<std::int16_t>(stream, biases, HalfDimensions);

  // The weight rows one at a time, each distinct one stored once: the file's
  // 46 MB are never in memory at once. Most networks repeat the first king
  // bucket's rows in every bucket, and one comparison with that row settles it
  // without hashing 2 KB, which makes the start-up much faster (and far faster
  // under the sanitizers).
  DistinctRows rows;
  if (!rows.bytes)
    return fail();
  std::vector<std::uint16_t> weightRowOf(InputDimensions);
  std::unordered_multimap<std::uint64_t, std::uint16_t> seen;
  seen.reserve(InputDimensions);
  alignas(64) std::int16_t row[HalfDimensions];
  for (std::size_t f = 0; f < std::size_t(InputDimensions); ++f) {
    read_little_endian<std::int16_t>(stream, row, HalfDimensions);
    if (stream.fail())
      return fail();
    if (f >= std::size_t(FeaturesPerBucket) && rows.equals(weightRowOf[f % FeaturesPerBucket], row)) {
      weightRowOf[f] = weightRowOf[f % FeaturesPerBucket];
      continue;
    }
    const std::uint64_t h = mix(0, row, sizeof row);
    std::size_t found = rows.count;
    for (auto [it, end] = seen.equal_range(h); it != end && found == rows.count; ++it)
      if (rows.equals(it->second, row))
        found = it->second;
    if (found == rows.count) {
      if (!rows.append(row))
        return fail();
      seen.emplace(h, std::uint16_t(found));
    }
    weightRowOf[f] = std::uint16_t(found);
  }

  std::vector<std::int32_t> psqt(std::size_t(InputDimensions) * PSQTBuckets);
  read_little_endian<std::int32_t>(stream, psqt.data(), psqt.size());
  if (stream.fail())
    return fail();

  // A distinct row is a distinct pair of weight and bucket rows, numbered in the
  // order the features first show it; firstFeature[r] is where row r appeared.
  constexpr std::size_t PsqtRowBytes = PSQTBuckets * sizeof(std::int32_t);
  auto psqtOf = [&psqt](std::size_t f) { return psqt.data() + f * PSQTBuckets; };
  auto samePair = [&](std::size_t f, std::size_t g) {
    return weightRowOf[f] == weightRowOf[g] && std::memcmp(psqtOf(f), psqtOf(g), PsqtRowBytes) == 0;
  };
  std::vector<std::uint16_t> firstFeature;
  seen.clear();
  for (std::size_t f = 0; f < std::size_t(InputDimensions); ++f) {
    if (f >= std::size_t(FeaturesPerBucket) && samePair(f, f % FeaturesPerBucket)) {
      rowOf[f] = rowOf[f % FeaturesPerBucket];
      continue;
    }
    const std::uint64_t key = weightRowOf[f];
    const std::uint64_t h = mix(mix(0, &key, sizeof key), psqtOf(f), PsqtRowBytes);
    std::size_t found = firstFeature.size();
    for (auto [it, end] = seen.equal_range(h); it != end && found == firstFeature.size(); ++it)
      if (samePair(firstFeature[it->second], f))
        found = it->second;
    if (found == firstFeature.size()) {
      firstFeature.push_back(std::uint16_t(f));
      seen.emplace(h, std::uint16_t(found));
    }
    rowOf[f] = std::uint16_t(found);
  }
  distinctRows = int(firstFeature.size());

  psqtRows = reserve_rows<std::int32_t>(firstFeature.size(), PSQTBuckets);
  if (!psqtRows)
    return fail();
  for (std::size_t r = 0; r < firstFeature.size(); ++r)
    std::memcpy(psqtRows.get() + r * PSQTBuckets, psqtOf(firstFeature[r]), PsqtRowBytes);

  // Row r holds weight row weightRowOf[firstFeature[r]]. That is row r itself
  // unless one weight row comes with two different bucket rows; then the rows
  // are laid out again in the final order.
  std::vector<std::uint16_t> source(firstFeature.size());
  bool inPlace = true;
  for (std::size_t r = 0; r < source.size(); ++r) {
    source[r] = weightRowOf[firstFeature[r]];
    inPlace = inPlace && source[r] == r;
  }
  if (inPlace) {
    byteRows = std::move(rows.bytes);
    wideRows = std::move(rows.wide);
  } else if (rows.bytes) {
    byteRows = DistinctRows::gather(rows.bytes.get(), source);
    if (!byteRows)
      return fail();
  } else {
    wideRows = DistinctRows::gather(rows.wide.get(), source);
    if (!wideRows)
      return fail();
  }

  const std::uint16_t* const rowsOf = rowOf;
  auto sameRows = [rowsOf](int a, int b) {
    return std::equal(rowsOf + a * FeaturesPerBucket, rowsOf + (a + 1) * FeaturesPerBucket,
                      rowsOf + b * FeaturesPerBucket);
  };
  for (int b = 0; b < KingBucketCount; ++b) {
    int first = 0;
    while (!sameRows(first, b)) ++first;  // stops at b itself at the latest
    bucketRowGroup[b] = std::uint8_t(first);
  }
  find_active_lanes();
  return true;
}

bool FeatureTransformer::write_parameters(std::ostream& stream) const {
  write_little_endian<std::uint32_t>(stream, TransformerHash);
  write_little_endian<std::int16_t>(stream, biases, HalfDimensions);
  alignas(64) std::int16_t row[HalfDimensions];
  for (std::uint32_t f = 0; f < std::uint32_t(InputDimensions); ++f) {
    weight_row(f, row);
    write_little_endian<std::int16_t>(stream, row, HalfDimensions);
  }
  for (std::uint32_t f = 0; f < std::uint32_t(InputDimensions); ++f)
    write_little_endian<std::int32_t>(stream, psqt_row(f), PSQTBuckets);
  return !stream.fail();
}

bool FeatureTransformer::needs_refresh(const StateInfo* st, Color p) const {
  if (!FeatureSet::requires_refresh(st, p))
    return false;
  // The changes are applied with the current king square: any square on the
  // same side of the board whose bucket has the same rows gives the same rows.
  const DirtyPiece& dp = st->dirtyPiece;
  if ((file_of(dp.from[0]) < FileE) != (file_of(dp.to[0]) < FileE))
    return true;
  const int o = FeatureSet::orientation(p, dp.from[0]);
  return bucketRowGroup[FeatureSet::KingBuckets[int(dp.from[0]) ^ o]] !=
         bucketRowGroup[FeatureSet::KingBuckets[int(dp.to[0]) ^ o]];
}

template <typename Kernels>
void FeatureTransformer::refresh_accumulator(const Position& pos, Color p, Accumulator& acc) const {
  IndexList active;
  FeatureSet::append_active_indices(pos, p, active);
  to_rows(active);
  with_rows([&](const auto* rows) {
    Kernels::refresh(biases, rows, psqtRows.get(), active, acc.sums[p], acc.psqtSums[p], activeLanes);
  });
  acc.computed[p] = true;
}

template <typename Kernels>
void FeatureTransformer::refresh_cached(const Position& pos, Color p, Accumulator& acc) const {
  RefreshCache& cache = refreshCache;
  if (cache.generation != parameterGeneration) {
    for (auto& side : cache.entries)
      for (auto& entry : side)
        entry.valid = false;
    cache.generation = parameterGeneration;
  }

  const Square ksq = pos.king_square(p);
  RefreshEntry& e = cache.entries[p][ksq];
  IndexList removed, added;
  bool full = !e.valid;
  if (!full) {
    for (Color c : {WHITE, BLACK})
      for (PieceType pt = PAWN; pt <= KING; ++pt) {
        const Bitboard before = e.byColor[c] & e.byType[pt];
        const Bitboard now = pos.pieces(c, pt);
        const Piece pc = make_piece(c, pt);
        for (Bitboard b = before & ~now; b;)
          removed.push_back(FeatureSet::make_index(p, pop_lsb(b), pc, ksq));
        for (Bitboard b = now & ~before; b;)
          added.push_back(FeatureSet::make_index(p, pop_lsb(b), pc, ksq));
      }
    full = removed.size + added.size >= FeatureSet::refresh_cost(pos);
  }

  if (full)
    refresh_accumulator<Kernels>(pos, p, acc);
  else {
    to_rows(removed);
    to_rows(added);
    std::int16_t* dstSums[1] = {acc.sums[p]};
    std::int32_t* dstPsqt[1] = {acc.psqtSums[p]};
    with_rows([&](const auto* rows) {
      Kernels::update(rows, psqtRows.get(), e.sums, e.psqtSums, &removed, &added, 1, dstSums, dstPsqt,
                      activeLanes);
    });
    acc.computed[p] = true;
  }

  std::memcpy(e.sums, acc.sums[p], sizeof e.sums);
  std::memcpy(e.psqtSums, acc.psqtSums[p], sizeof e.psqtSums);
  for (Color c : {WHITE, BLACK})
    e.byColor[c] = pos.pieces(c);
  for (PieceType pt = PAWN; pt <= KING; ++pt)
    e.byType[pt] = pos.pieces(pt);
  e.valid = true;
}

template <typename Kernels>
void FeatureTransformer::update_accumulator(const Position& pos, Color p) const {
  StateInfo* const current = pos.state();
  if (current->accumulator.computed[p])
    return;

  // Walk back to the nearest state whose sums are known, as long as replaying
  // the changes on the way costs less than summing every piece again. A move
  // of p's own king reorients p's whole view, so no update crosses one (unless
  // both of its buckets have the same rows and the view is not mirrored).
  StateInfo* st = current;
  StateInfo* next = nullptr;
  int gain = FeatureSet::refresh_cost(pos);
  while (st->previous && !st->accumulator.computed[p]) {
    if (needs_refresh(st, p) || (gain -= FeatureSet::update_cost(st) + 1) < 0)
      break;
    next = st;
    st = st->previous;
  }

  if (!st->accumulator.computed[p] || !next) {
    // No usable ancestor (the walk stopped at a state whose sums are not computed).
    refresh_cached<Kernels>(pos, p, current->accumulator);
    return;
  }

  // Two steps: the ancestor's sums give next's, next's give the current state's.
  // The states strictly between next and the current one stay uncomputed.
  const Square ksq = pos.king_square(p);
  IndexList removed[2], added[2];
  FeatureSet::append_changed_indices(ksq, next->dirtyPiece, p, removed[0], added[0]);
  for (StateInfo* s = current; s != next; s = s->previous)
    FeatureSet::append_changed_indices(ksq, s->dirtyPiece, p, removed[1], added[1]);
  for (int k = 0; k < 2; ++k) {
    to_rows(removed[k]);
    to_rows(added[k]);
  }

  std::int16_t* dstSums[2] = {next->accumulator.sums[p], current->accumulator.sums[p]};
  std::int32_t* dstPsqt[2] = {next->accumulator.psqtSums[p], current->accumulator.psqtSums[p]};
  with_rows([&](const auto* rows) {
    Kernels::update(rows, psqtRows.get(), st->accumulator.sums[p], st->accumulator.psqtSums[p], removed,
                    added, next == current ? 1 : 2, dstSums, dstPsqt, activeLanes);
  });
  next->accumulator.computed[p] = true;
  current->accumulator.computed[p] = true;
}

template <typename Kernels>
std::int32_t FeatureTransformer::transform(const Position& pos, std::uint8_t* output,
                                           int bucket) const {
  update_accumulator<Kernels>(pos, WHITE);
  update_accumulator<Kernels>(pos, BLACK);

  const Accumulator& acc = pos.state()->accumulator;
  const Color us = pos.side_to_move(), them = ~us;
  Kernels::clamp_sums(acc.sums[us], output, activeLanes);
  Kernels::clamp_sums(acc.sums[them], output + HalfDimensions, activeLanes);
  if (activeLanes < HalfDimensions) {
    const std::size_t rest = std::size_t(HalfDimensions - activeLanes);
    std::memset(output + activeLanes, 0, rest);
    std::memset(output + HalfDimensions + activeLanes, 0, rest);
  }
  // The difference of two 32-bit sums needs 33 bits; half of it fits in 32 again.
  return std::int32_t((std::int64_t(acc.psqtSums[us][bucket]) - acc.psqtSums[them][bucket]) / 2);
}

template void FeatureTransformer::refresh_accumulator<PlainKernels>(const Position&, Color, Accumulator&) const;
template void FeatureTransformer::refresh_cached<PlainKernels>(const Position&, Color, Accumulator&) const;
template void FeatureTransformer::update_accumulator<PlainKernels>(const Position&, Color) const;
template std::int32_t FeatureTransformer::transform<PlainKernels>(const Position&, std::uint8_t*, int) const;
#if defined(__AVX2__)
template void FeatureTransformer::refresh_accumulator<Avx2Kernels>(const Position&, Color, Accumulator&) const;
template void FeatureTransformer::refresh_cached<Avx2Kernels>(const Position&, Color, Accumulator&) const;
template void FeatureTransformer::update_accumulator<Avx2Kernels>(const Position&, Color) const;
template std::int32_t FeatureTransformer::transform<Avx2Kernels>(const Position&, std::uint8_t*, int) const;
#endif

}  // namespace Torvane::Eval::NNUE
