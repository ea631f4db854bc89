#pragma once

// The transposition table: one large hash table of 32-byte clusters of two
// 16-byte entries, shared by all search threads without locks.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace Torvane {

// One slot. Logically the fields key, depth8, genBound8, move16, value16, eval16
// (8 + 1 + 1 + 2 + 2 + 2 bytes). They are kept in two 64-bit words that are
// only ever loaded and stored whole with relaxed atomics, so that concurrent
// probes and saves by several threads are well defined. A reader may still see
// the key of one store with the data of another; callers treat what they read
// as a hint (moves are checked for legality, values are used after a key match).
class TTEntry {
 public:
  // Data word layout, from the low bits up.
  static constexpr int DepthShift = 0;
  static constexpr int GenBoundShift = 8;
  static constexpr int MoveShift = 16;
  static constexpr int ValueShift = 32;
  static constexpr int EvalShift = 48;

  Key key() const { return keyWord.load(std::memory_order_relaxed); }
  std::uint8_t depth8() const { return std::uint8_t(data() >> DepthShift); }
  std::uint8_t genBound8() const { return std::uint8_t(data() >> GenBoundShift); }
  Move move() const { return Move(std::uint16_t(data() >> MoveShift)); }
  Value value() const { return Value(std::int16_t(std::uint16_t(data() >> ValueShift))); }
  Value eval() const { return Value(std::int16_t(std::uint16_t(data() >> EvalShift))); }
  Depth depth() const { return Depth(depth8()) + DepthOffset; }
  bool is_pv() const { return genBound8() & 0x4; }
  Bound bound() const { return Bound(genBound8() & 0x3); }

  // Stores a search result for key k (see the replacement rules in tt.cpp).
  void save(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev);

 private:
  friend class TranspositionTable;

  std::uint64_t data() const { return dataWord.load(std::memory_order_relaxed); }
  void set_gen_bound(std::uint8_t gb);

  std::atomic<std::uint64_t> keyWord;
  std::atomic<std::uint64_t> dataWord;
};

static_assert(sizeof(TTEntry) == 16, "a table entry is 16 bytes");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "entry words must be lock-free");

class TranspositionTable {
 public:
  static constexpr int ClusterSize = 2;

  struct Cluster {
    TTEntry entry[ClusterSize];
  };
  static_assert(sizeof(Cluster) == 32, "a cluster is 32 bytes");

  TranspositionTable() = default;
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;
  ~TranspositionTable();

  // Entry to read (found = true) or to overwrite (found = false) for the key.
  TTEntry* probe(Key key, bool& found) const;

  // First entry of the key's cluster; also the address the search prefetches.
  TTEntry* first_entry(Key key) const {
    return &table[(unsigned __int128)key * (unsigned __int128)clusterCount >> 64].entry[0];
  }

  // Starts a new search: entries of older generations become cheaper to replace.
  void new_search() { generation8 = std::uint8_t(generation8 + 8); }
  std::uint8_t generation() const { return generation8; }

  // Reallocates to mbSize MiB and clears. When the memory cannot be had, reports
  // it (Search::Reporter::tableShort), keeps the table it has (contents and all)
  // and returns false.
  bool resize(std::size_t mbSize);

  // The size in MiB of the table in use.
  std::size_t size_mb() const { return std::size_t(clusterCount * sizeof(Cluster) >> 20); }

  // Zeroes the whole table, split over as many threads as the "Threads" setting
  // asks for.
  void clear();

  // Permille of the first 1000 clusters' entries written in the current search.
  int hashfull() const;

  std::uint64_t cluster_count() const { return clusterCount; }

 private:
  friend class TTEntry;

  std::uint64_t clusterCount = 0;
  Cluster* table = nullptr;
  std::uint8_t generation8 = 0;
};

extern TranspositionTable TT;

}  // namespace Torvane
