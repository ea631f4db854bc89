#pragma once

// First layer of the network: sparse piece features to two 1024-wide vectors of
// 16-bit sums (one per side) plus 8 bucket sums, kept incrementally in every
// StateInfo and clamped to bytes for the layer stacks.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "board/types.h"
#include "eval/nnue/nnue_accumulator.h"
#include "eval/nnue/nnue_architecture.h"
#include "eval/nnue/nnue_common.h"
#include "eval/nnue/nnue_kernels.h"

namespace Torvane {
class Position;
struct StateInfo;
}

namespace Torvane::Eval::NNUE {

// Memory for rows, released with aligned_free. Room for every feature's row may
// be reserved while a file is read: only the pages written take memory.
struct RowsFree {
  void operator()(void* p) const { aligned_free(p); }
};
template <typename T>
using RowsPtr = std::unique_ptr<T[], RowsFree>;

struct FeatureTransformer {
  alignas(64) std::int16_t biases[HalfDimensions];
  // Feature f's rows are row rowOf[f] of the weight rows and of `psqtRows`. A
  // network whose king buckets repeat the same rows (one trained without rows of
  // its own per bucket) keeps each distinct pair of rows once, at the front, so
  // the few rows the search reads stay in the caches. The file is written back
  // feature by feature, so it never sees the difference.
  std::uint16_t rowOf[InputDimensions];
  int distinctRows;
  // For each king bucket, the first bucket whose rows are all the same as its
  // own. A king move between two buckets of one group (a network trained with
  // rows per king zone) is then an update too, like any other piece's move.
  std::uint8_t bucketRowGroup[KingBucketCount];
  // Every king bucket maps to the same rows: a king move then changes only the
  // king's own feature, unless it mirrors the view.
  bool buckets_share_rows() const {
    for (std::uint8_t group : bucketRowGroup)
      if (group != 0) return false;
    return true;
  }
  // Lanes of each side that any bias or row reaches, a multiple of LaneStep
  // (see nnue_kernels.h); the sums beyond stay zero and are never computed.
  int activeLanes = HalfDimensions;
  // The distinct weight rows, the only copy in memory: as bytes when every
  // weight of them fits in one (trained networks' do; updates then read half
  // the memory and give the same sums), otherwise at 16 bits. Exactly one of
  // the two is set.
  RowsPtr<std::int8_t> byteRows;
  RowsPtr<std::int16_t> wideRows;
  RowsPtr<std::int32_t> psqtRows;

  // Feature f's 16-bit weights, as the file has them (rebuilt from the bytes).
  void weight_row(std::uint32_t feature, std::int16_t* out) const;
  const std::int32_t* psqt_row(std::uint32_t feature) const {
    return psqtRows.get() + std::size_t(rowOf[feature]) * PSQTBuckets;
  }

  // All zeros, with one row of each kind for the kernels to read: what a
  // transformer is before a file has been read into it, or after a read failed.
  void clear();
  // Reads or writes the transformer's hash followed by its three arrays.
  bool read_parameters(std::istream& stream);
  bool write_parameters(std::ostream& stream) const;
  // Sets activeLanes from the biases and the distinct rows.
  void find_active_lanes();

  // Calls f with the rows the kernels read.
  template <typename F>
  void with_rows(F&& f) const {
    if (byteRows)
      f(static_cast<const std::int8_t*>(byteRows.get()));
    else
      f(static_cast<const std::int16_t*>(wideRows.get()));
  }

  // Feature numbers to row numbers, in place.
  void to_rows(IndexList& list) const {
    for (int i = 0; i < list.size; ++i)
      list.values[i] = rowOf[list.values[i]];
  }

  // Whether the piece changes of st make p's sums start again from scratch.
  bool needs_refresh(const StateInfo* st, Color p) const;

  // Brings perspective p of the current state's accumulator up to date, from an
  // ancestor's sums when that is cheaper than a refresh.
  template <typename Kernels>
  void update_accumulator(const Position& pos, Color p) const;

  // Computes perspective p of `acc` from scratch (the current state's pieces).
  template <typename Kernels>
  void refresh_accumulator(const Position& pos, Color p, Accumulator& acc) const;

  // The same sums, from this thread's last refresh with p's king on the same
  // square when fewer rows differ (see the .cpp).
  template <typename Kernels>
  void refresh_cached(const Position& pos, Color p, Accumulator& acc) const;

  // Fills output[0..2047] (side to move first, then the other side; the lanes
  // beyond activeLanes with zeros) and returns
  // the bucket's material-like value, (psqt[us] - psqt[them]) / 2.
  template <typename Kernels>
  std::int32_t transform(const Position& pos, std::uint8_t* output, int bucket) const;
};

// Changes whenever the parameters are re-created, so per-thread sums computed
// from earlier parameters are never reused.
extern std::uint64_t parameterGeneration;

static_assert(InputDimensions <= 65536, "row numbers fit in 16 bits");

}  // namespace Torvane::Eval::NNUE
