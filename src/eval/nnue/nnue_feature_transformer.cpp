#include "eval/nnue/nnue_feature_transformer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <istream>
#include <ostream>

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
std::uint64_t row_hash(const std::int16_t* w, const std::int32_t* psqt) {
  std::uint64_t h = 0;
  auto mix = [&h](const void* p, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, static_cast<const char*>(p) + i, 8);
      h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
      h ^= h >> 29;
    }
  };
  mix(w, HalfDimensions * sizeof(std::int16_t));
  mix(psqt, PSQTBuckets * sizeof(std::int32_t));
  return h;
}

}  // namespace

void FeatureTransformer::share_equal_rows() {
  // Feature f moves down to the next free row unless an earlier distinct row
  // equals it. Rows only ever move towards the front, past rows already handled;
  // the rows left behind at the end are never read.
  constexpr std::size_t RowBytes = HalfDimensions * sizeof(std::int16_t);
  constexpr std::size_t PsqtRowBytes = PSQTBuckets * sizeof(std::int32_t);
  auto row = [this](std::size_t r) { return weights + r * HalfDimensions; };
  auto psqtRow = [this](std::size_t r) { return psqtWeights + r * PSQTBuckets; };

  std::unordered_multimap<std::uint64_t, std::uint16_t> seen;
  seen.reserve(InputDimensions);
  std::size_t next = 0;
  for (std::size_t f = 0; f < std::size_t(InputDimensions); ++f) {
    // Most networks repeat the first king bucket's rows in every bucket: one
    // comparison with that row settles it without hashing 2 KB, which makes
    // the start-up much faster (and far faster under the sanitizers).
    if (f >= std::size_t(FeaturesPerBucket)) {
      const std::size_t same = rowOf[f % FeaturesPerBucket];
      if (std::memcmp(row(same), row(f), RowBytes) == 0 &&
          std::memcmp(psqtRow(same), psqtRow(f), PsqtRowBytes) == 0) {
        rowOf[f] = std::uint16_t(same);
        continue;
      }
    }
    const std::uint64_t h = row_hash(row(f), psqtRow(f));
    std::size_t found = next;
    for (auto [it, end] = seen.equal_range(h); it != end && found == next; ++it)
      if (std::memcmp(row(it->second), row(f), RowBytes) == 0 &&
          std::memcmp(psqtRow(it->second), psqtRow(f), PsqtRowBytes) == 0)
        found = it->second;
    if (found == next) {
      if (next != f) {
        std::memcpy(row(next), row(f), RowBytes);
        std::memcpy(psqtRow(next), psqtRow(f), PsqtRowBytes);
      }
      seen.emplace(h, std::uint16_t(next++));
    }
    rowOf[f] = std::uint16_t(found);
  }
  distinctRows = int(next);
  const std::uint16_t* const rows = rowOf;
  auto sameRows = [rows](int a, int b) {
    return std::equal(rows + a * FeaturesPerBucket, rows + (a + 1) * FeaturesPerBucket, rows + b * FeaturesPerBucket);
  };
  for (int b = 0; b < KingBucketCount; ++b) {
    int first = 0;
    while (!sameRows(first, b)) ++first;  // stops at b itself at the latest
    bucketRowGroup[b] = std::uint8_t(first);
  }
}

void FeatureTransformer::find_active_lanes() {
  int last = -1;  // the highest lane seen non-zero
  auto scan = [&last](const std::int16_t* values) {
    for (int j = HalfDimensions - 1; j > last; --j)
      if (values[j]) {
        last = j;
        return;
      }
  };
  scan(biases);
  for (int r = 0; r < distinctRows && last < HalfDimensions - 1; ++r)
    scan(weights + std::size_t(r) * HalfDimensions);
  activeLanes = std::max(LaneStep, (last + LaneStep) / LaneStep * LaneStep);
}

void FeatureTransformer::make_byte_rows() {
  const std::int16_t* const begin = weights;
  const std::int16_t* const end = begin + std::size_t(distinctRows) * HalfDimensions;
  const bool fit = std::all_of(begin, end, [](std::int16_t w) { return w >= INT8_MIN && w <= INT8_MAX; });
  if (fit)
    byteRows.assign(begin, end);
  else
    byteRows = {};
}

bool FeatureTransformer::read_parameters(std::istream& stream) {
  if (read_little_endian<std::uint32_t>(stream) != TransformerHash || stream.fail())
    return false;
  read_little_endian<std::int16_t>(stream, biases, HalfDimensions);
  read_little_endian<std::int16_t>(stream, weights, std::size_t(InputDimensions) * HalfDimensions);
  read_little_endian<std::int32_t>(stream, psqtWeights, std::size_t(InputDimensions) * PSQTBuckets);
  if (stream.fail())
    return false;
  share_equal_rows();
  find_active_lanes();
  make_byte_rows();
  return true;
}

bool FeatureTransformer::write_parameters(std::ostream& stream) const {
  write_little_endian<std::uint32_t>(stream, TransformerHash);
  write_little_endian<std::int16_t>(stream, biases, HalfDimensions);
  for (std::uint32_t f = 0; f < std::uint32_t(InputDimensions); ++f)
    write_little_endian<std::int16_t>(stream, weight_row(f), HalfDimensions);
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
    Kernels::refresh(biases, rows, psqtWeights, active, acc.sums[p], acc.psqtSums[p], activeLanes);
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
      Kernels::update(rows, psqtWeights, e.sums, e.psqtSums, &removed, &added, 1, dstSums, dstPsqt,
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
    Kernels::update(rows, psqtWeights, st->accumulator.sums[p], st->accumulator.psqtSums[p], removed,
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
