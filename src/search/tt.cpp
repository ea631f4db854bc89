#include "search/tt.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "search/settings.h"
#include "search/thread.h"

namespace Torvane {

TranspositionTable TT;

namespace {

constexpr std::uint64_t pack(std::uint8_t depth8, std::uint8_t genBound8, Move m, Value v, Value ev) {
  return std::uint64_t(depth8) << TTEntry::DepthShift |
         std::uint64_t(genBound8) << TTEntry::GenBoundShift |
         std::uint64_t(std::uint16_t(m)) << TTEntry::MoveShift |
         std::uint64_t(std::uint16_t(std::int16_t(v))) << TTEntry::ValueShift |
         std::uint64_t(std::uint16_t(std::int16_t(ev))) << TTEntry::EvalShift;
}

struct ClearJob {
  TranspositionTable::Cluster* first;
  std::uint64_t count;
};

void* clear_range(void* arg) {
  const ClearJob* job = static_cast<const ClearJob*>(arg);
  // The entries are atomics, but nothing else touches the table while it is
  // cleared (no search runs), so plain zero bytes are the fastest way.
  std::memset(static_cast<void*>(job->first), 0, job->count * sizeof(TranspositionTable::Cluster));
  return nullptr;
}

}  // namespace

void TTEntry::set_gen_bound(std::uint8_t gb) {
  std::uint64_t d = data();
  d = (d & ~(std::uint64_t(0xFF) << GenBoundShift)) | std::uint64_t(gb) << GenBoundShift;
  dataWord.store(d, std::memory_order_relaxed);
}

// A save without a move keeps the move stored for the same position. The rest is
// overwritten for another position, for an exact bound, or when the new result
// is at least as deep; a store flagged PV has to reach two plies deeper than
// the stored depth before it replaces a bound of the same position.
void TTEntry::save(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev) {
  const Key oldKey = key();
  const std::uint64_t old = data();
  Move newMove = Move(std::uint16_t(old >> MoveShift));
  if (m || k != oldKey) newMove = m;

  if (b == BoundExact || k != oldKey || d - DepthOffset - 2 * pv >= int(std::uint8_t(old >> DepthShift))) {
    const std::uint8_t gb = std::uint8_t(TT.generation8 | std::uint8_t(pv) << 2 | b);
    keyWord.store(k, std::memory_order_relaxed);
    dataWord.store(pack(std::uint8_t(d - DepthOffset), gb, newMove, v, ev), std::memory_order_relaxed);
  } else if (newMove != Move(std::uint16_t(old >> MoveShift))) {
    dataWord.store((old & ~(std::uint64_t(0xFFFF) << MoveShift)) |
                       std::uint64_t(std::uint16_t(newMove)) << MoveShift,
                   std::memory_order_relaxed);
  }
}

// The table is left to the operating system at program end: if a fatal error
// ends the program during a search, other search threads may still be probing
// while static objects are destroyed.
TranspositionTable::~TranspositionTable() {}

TTEntry* TranspositionTable::probe(Key key, bool& found) const {
  TTEntry* const tte = first_entry(key);

  for (int i = 0; i < ClusterSize; ++i)
    if (tte[i].key() == key || !tte[i].depth8()) {
      // Refresh the generation (kept flag and bound); skip the store when it is
      // current already, so hot entries do not bounce between the cores' caches.
      const std::uint8_t gb = tte[i].genBound8();
      if ((gb & 0xF8) != generation8) tte[i].set_gen_bound(std::uint8_t(generation8 | (gb & 0x7)));
      return found = bool(tte[i].depth8()), &tte[i];
    }

  // Both slots hold other positions: replace the one worth less, its depth minus
  // 8 per generation of age (the +263 keeps the wrapped age difference positive).
  TTEntry* replace = tte;
  for (int i = 1; i < ClusterSize; ++i)
    if (replace->depth8() - ((263 + generation8 - replace->genBound8()) & 0xF8) >
        tte[i].depth8() - ((263 + generation8 - tte[i].genBound8()) & 0xF8))
      replace = &tte[i];

  return found = false, replace;
}

namespace {

// Every probe lands on a random page, so the table asks for 2 MiB pages where
// the system offers them (page walks otherwise dominate a probe); that alignment
// is a multiple of the 4096 bytes the table needs anyway.
void* allocate_table(std::size_t bytes) {
  constexpr std::size_t HugePage = 2 * 1024 * 1024;
  void* mem = nullptr;
  if (posix_memalign(&mem, bytes >= HugePage ? HugePage : 4096, bytes)) return nullptr;
#ifdef MADV_HUGEPAGE
  if (bytes >= HugePage) madvise(mem, bytes, MADV_HUGEPAGE);
#endif
  return mem;
}

}  // namespace

bool TranspositionTable::resize(std::size_t mbSize) {
  Threads.wait_until_idle();

  if (mbSize < 1) mbSize = 1;  // an empty table would leave probes nothing to index

  // The product cannot overflow: "Hash" is at most 2^25 MiB. The new table is
  // asked for before the old one goes, so that a refusal leaves a working table.
  std::size_t bytes = mbSize * 1024 * 1024;
  void* mem = allocate_table(bytes);
  if (!mem) {
    if (Search::Report.tableShort) Search::Report.tableShort(mbSize, table ? size_mb() : 1, table);
    if (table) return false;
    mem = allocate_table(bytes = 1024 * 1024);  // there must be some table
    if (!mem) {
      std::cerr << "Failed to allocate 1MB for transposition table." << std::endl;
      std::exit(EXIT_FAILURE);
    }
  }

  std::free(table);
  table = static_cast<Cluster*>(mem);
  clusterCount = std::uint64_t(bytes) / sizeof(Cluster);
  clear();
  return bytes == mbSize * 1024 * 1024;
}

void TranspositionTable::clear() {
  if (!table) return;

  std::size_t n = Search::Config.threads ? Search::Config.threads : Threads.size();
  if (n < 1) n = 1;

  std::vector<ClearJob> jobs(n);
  std::vector<pthread_t> handles(n);
  std::vector<bool> started(n, false);

  const std::uint64_t stride = std::uint64_t(double(clusterCount) / double(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t start = stride * i;
    jobs[i] = {table + start, i == n - 1 ? clusterCount - start : stride};
    started[i] = pthread_create(&handles[i], nullptr, clear_range, &jobs[i]) == 0;
  }

  // A worker that could not be started leaves its range to this thread.
  for (std::size_t i = 0; i < n; ++i)
    if (started[i])
      pthread_join(handles[i], nullptr);
    else
      clear_range(&jobs[i]);
}

int TranspositionTable::hashfull() const {
  if (!table) return 0;

  const std::uint64_t clusters = clusterCount < 1000 ? clusterCount : 1000;
  int cnt = 0;
  for (std::uint64_t i = 0; i < clusters; ++i)
    for (int j = 0; j < ClusterSize; ++j)
      cnt += table[i].entry[j].depth8() && (table[i].entry[j].genBound8() & 0xF8) == generation8;

  return cnt / 2;
}

}  // namespace Torvane
