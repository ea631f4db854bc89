/*
 * Exercises the global transposition table TT: which cluster and slot a key probes to, what a save
 * keeps or overwrites, how entries age, and how the table is resized and cleared. The usual path
 * is probe, which hands back an entry and sets a found flag, then save through that entry, then a
 * second probe or a direct read of its fields. TT outlives the single test, so the TTTest fixture
 * resizes it to 1 MiB before each of its tests, while the parallel, option and resize tests choose
 * their own size. Keys are built by hand so that a test decides which positions compete for the
 * two slots of a cluster.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "frontend/ucioption.h"
#include "search/thread.h"
#include "search/tt.h"

using namespace Torvane;

namespace {

// With 1 MiB there are 2^15 clusters, so the cluster index is the key's top 15
// bits: keys that agree there share a cluster.
constexpr std::size_t SmallHash = 1;
constexpr int ClusterBits = 15;

// Needs cluster below 2^15 and low below 2^49; a larger low would spill into the cluster bits.
// Cluster 1 with low 1 gives 2^49 + 1. The callers keep low nonzero, so cluster 0 does not yield
// key 0, which a zeroed slot also holds.
Key key_in_cluster(std::uint64_t cluster, std::uint64_t low) {
  return (cluster << (64 - ClusterBits)) | low;
}

class TTTest : public ::testing::Test {
 protected:
  void SetUp() override { TT.resize(SmallHash); }
};

TEST_F(TTTest, OneMibHasTheExpectedClusterCountAndIndexing) {
  EXPECT_EQ(TT.cluster_count(), 32768u);
  const Key k = key_in_cluster(12345, 0xABCDEF);
  bool found;
  TTEntry* e = TT.probe(k, found);
  EXPECT_EQ(e, TT.first_entry(k));
  EXPECT_EQ(TT.first_entry(key_in_cluster(12345, 1)), TT.first_entry(k));
  EXPECT_NE(TT.first_entry(key_in_cluster(12346, 1)), TT.first_entry(k));
}

// The all-ones key has the highest index, 32767, so probing it also checks that the last cluster
// lies inside the raised table.
TEST_F(TTTest, ZeroSizeIsRaisedToOneMib) {
  TT.resize(0);
  EXPECT_EQ(TT.cluster_count(), 32768u);
  bool found;
  EXPECT_EQ(TT.probe(~Key(0), found), TT.first_entry(~Key(0)));
  EXPECT_FALSE(found);
}

TEST_F(TTTest, ClearedTableProbesFirstEntryNotFound) {
  for (std::uint64_t i = 0; i < 500; ++i) {
    const Key k = make_key(i);
    // Starts as true so that the check below passes only if probe itself writes false.
    bool found = true;
    TTEntry* e = TT.probe(k, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(e, TT.first_entry(k));
  }
  EXPECT_EQ(TT.hashfull(), 0);
}

TEST_F(TTTest, BareEvaluationIsStoredAndFound) {
  const Key k = key_in_cluster(7, 99);
  bool found;
  TTEntry* e = TT.probe(k, found);
  e->save(k, ValueNone, false, BoundNone, DepthNone, MoveNone, 123);
  // Even without a search depth the stored byte is 1, not 0, which keeps a bare evaluation
  // distinct from a zeroed slot.
  EXPECT_EQ(e->depth8(), 1);

  TTEntry* again = TT.probe(k, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(again, e);
  EXPECT_EQ(again->eval(), 123);
  EXPECT_EQ(again->value(), ValueNone);
  EXPECT_EQ(again->depth(), DepthNone);
  EXPECT_EQ(again->bound(), BoundNone);
}

TEST_F(TTTest, FieldsRoundTripIncludingNegativeValues) {
  const Key k = key_in_cluster(3, 5);
  bool found;
  TTEntry* e = TT.probe(k, found);
  const Move m = make_move(E2, E4);
  // The values sit near the negative end of the 16-bit range, and depth 244 is above 127, so a
  // signed byte would bring it back negative.
  e->save(k, -31990, true, BoundLower, 244, m, -32002 + 1);
  EXPECT_EQ(e->key(), k);
  EXPECT_EQ(e->value(), -31990);
  EXPECT_EQ(e->eval(), -32001);
  EXPECT_EQ(e->depth(), 244);
  EXPECT_EQ(e->move(), m);
  EXPECT_TRUE(e->is_pv());
  EXPECT_EQ(e->bound(), BoundLower);
}

TEST_F(TTTest, SaveWithoutMoveKeepsTheStoredMove) {
  const Key k = key_in_cluster(1, 1);
  const Move m = make_move(G1, F3);
  bool found;
  TTEntry* e = TT.probe(k, found);
  e->save(k, 10, false, BoundLower, 5, m, 0);
  e->save(k, 20, false, BoundExact, 6, MoveNone, 0);
  EXPECT_EQ(e->move(), m);
  EXPECT_EQ(e->value(), 20);

  // A shallower store that does not overwrite still takes a new move.
  const Move m2 = make_move(B1, C3);
  e->save(k, 30, false, BoundUpper, 1, m2, 0);
  EXPECT_EQ(e->move(), m2);
  EXPECT_EQ(e->value(), 20);

  // Another position's save replaces the move even with MoveNone.
  const Key other = key_in_cluster(1, 2);
  // Saves through the old pointer without a new probe, so the entry still holds k when the other
  // key arrives. The key mismatch alone forces the overwrite, although depth 1 is below the stored
  // 6.
  e->save(other, 40, false, BoundUpper, 1, MoveNone, 0);
  EXPECT_EQ(e->move(), MoveNone);
  EXPECT_EQ(e->key(), other);
}

TEST_F(TTTest, SameKeyOverwriteRules) {
  struct Case {
    bool pv;
    Bound bound;
    int depthDelta;  // relative to the stored depth 10
    bool overwrites;
  };
  // An exact bound overwrites at any depth, here even at 1 against 10. Other bounds need at least
  // the stored depth, and a pv save needs two more: 11 is refused, 12 is accepted. The last row's
  // delta cancels the 10 added below, so that save arrives with DepthNone itself.
  const Case cases[] = {
      {false, BoundUpper, 0, true},   {false, BoundUpper, -1, false},
      {true, BoundUpper, 0, false},   {true, BoundUpper, 1, false},
      {true, BoundUpper, 2, true},    {false, BoundLower, 0, true},
      {true, BoundLower, 1, false},   {false, BoundExact, -9, true},
      {true, BoundExact, -9, true},   {false, BoundNone, DepthNone - 10, false},
  };
  const Key k = key_in_cluster(42, 42);
  for (const Case& c : cases) {
    TT.clear();
    bool found;
    TTEntry* e = TT.probe(k, found);
    e->save(k, 100, false, BoundUpper, 10, MoveNone, 0);
    e->save(k, 200, c.pv, c.bound, 10 + c.depthDelta, MoveNone, 7);
    EXPECT_EQ(e->value(), c.overwrites ? 200 : 100)
        << "pv " << c.pv << " bound " << c.bound << " delta " << c.depthDelta;
    EXPECT_EQ(e->depth(), c.overwrites ? 10 + c.depthDelta : 10);
  }
}

TEST_F(TTTest, BareEvaluationOverwritesOwnEntryOnlyWhileShallow) {
  const Key k = key_in_cluster(9, 9);
  bool found;
  TTEntry* e = TT.probe(k, found);
  e->save(k, ValueNone, false, BoundNone, DepthNone, MoveNone, 50);
  e->save(k, ValueNone, false, BoundNone, DepthNone, MoveNone, 60);
  EXPECT_EQ(e->eval(), 60);  // depth8 1 <= 1: written
  e->save(k, ValueNone, true, BoundNone, DepthNone, MoveNone, 70);
  EXPECT_EQ(e->eval(), 60);  // a pv bare store never overwrites its own entry
  // A real search result at depth 0 replaces the bare evaluation, and its depth byte is then too
  // high for the next bare save, so the evaluation stays 80.
  e->save(k, 5, false, BoundLower, 0, MoveNone, 80);
  e->save(k, ValueNone, false, BoundNone, DepthNone, MoveNone, 90);
  EXPECT_EQ(e->eval(), 80);
}

TEST_F(TTTest, ReplacementPrefersShallowerOrOlderEntry) {
  const std::uint64_t c = 777;
  const Key a = key_in_cluster(c, 1), b = key_in_cluster(c, 2), newcomer = key_in_cluster(c, 3);
  TTEntry* first = TT.first_entry(a);
  bool found;

  // Depth decides within one generation.
  TT.probe(a, found)->save(a, 0, false, BoundLower, 8, MoveNone, 0);
  // The probe for b has to return the empty second slot rather than evict a; otherwise the
  // newcomer would not face two occupied slots.
  TT.probe(b, found)->save(b, 0, false, BoundLower, 3, MoveNone, 0);
  EXPECT_EQ(TT.probe(newcomer, found), first + 1);
  EXPECT_FALSE(found);

  // Equal worth: the first entry.
  TT.clear();
  TT.probe(a, found)->save(a, 0, false, BoundLower, 5, MoveNone, 0);
  TT.probe(b, found)->save(b, 0, false, BoundLower, 5, MoveNone, 0);
  EXPECT_EQ(TT.probe(newcomer, found), first);

  // Age: the deeper entry is two generations old, worth 8 - 16 < 3.
  TT.clear();
  TT.probe(a, found)->save(a, 0, false, BoundLower, 8, MoveNone, 0);
  // Entry a must not be probed again after this point, since a hit would refresh its generation
  // and undo the ageing.
  TT.new_search();
  TT.new_search();
  TT.probe(b, found)->save(b, 0, false, BoundLower, 3, MoveNone, 0);
  EXPECT_EQ(TT.probe(newcomer, found), first);

  // The replacement choice leaves both entries untouched.
  EXPECT_EQ(first->key(), a);
  EXPECT_EQ((first + 1)->key(), b);
}

TEST_F(TTTest, GenerationWrapsAndProbeRefreshesIt) {
  const Key k = key_in_cluster(5, 5);
  bool found;
  TTEntry* e = TT.probe(k, found);
  // Saved as pv with an exact bound so that the low three bits of genBound8 are in use; the
  // refresh further down must change only the upper five.
  e->save(k, 1, true, BoundExact, 4, MoveNone, 0);
  const std::uint8_t g0 = TT.generation();
  for (int i = 0; i < 32; ++i) TT.new_search();
  EXPECT_EQ(TT.generation(), g0);  // 32 generations of 8 wrap modulo 256
  TT.new_search();
  EXPECT_EQ(TT.generation(), std::uint8_t(g0 + 8));
  EXPECT_EQ(TT.generation() & 7, 0);

  EXPECT_EQ(TT.hashfull(), 0);
  TT.probe(k, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(e->genBound8() & 0xF8, TT.generation());
  EXPECT_TRUE(e->is_pv());
  EXPECT_EQ(e->bound(), BoundExact);
}

TEST_F(TTTest, HashfullCountsCurrentGenerationInFirstThousandClusters) {
  bool found;
  // 300 entries in the first 1000 clusters (both slots of 150 clusters), and
  // some beyond them that must not count.
  for (std::uint64_t c = 0; c < 150; ++c)
    for (std::uint64_t s = 1; s <= 2; ++s) {
      const Key k = key_in_cluster(c, s);
      TT.probe(k, found)->save(k, 0, false, BoundLower, 1, MoveNone, 0);
    }
  for (std::uint64_t c = 2000; c < 2100; ++c) {
    const Key k = key_in_cluster(c, 1);
    TT.probe(k, found)->save(k, 0, false, BoundLower, 1, MoveNone, 0);
  }
  // The first 1000 clusters hold 2000 slots, so 300 entries make 150 per mille.
  EXPECT_EQ(TT.hashfull(), 150);

  TT.new_search();
  EXPECT_EQ(TT.hashfull(), 0);
  // Each hit moves its entry into the current generation; ten refreshed entries out of 2000 slots
  // read as 5.
  for (std::uint64_t c = 0; c < 10; ++c) TT.probe(key_in_cluster(c, 1), found);
  EXPECT_EQ(TT.hashfull(), 5);

  TT.clear();
  EXPECT_EQ(TT.hashfull(), 0);
}

TEST(TTParallel, ClearWithSeveralThreadsZeroesEverything) {
  Threads.set(4);  // the clear is split over as many workers as search threads
  // The resize has to come after Threads.set, because building the pool allocates the table at the
  // size of the Hash option.
  TT.resize(3);    // a cluster count that does not divide by 4
  bool found;
  const std::uint64_t n = TT.cluster_count();
  for (std::uint64_t i = 0; i < n; i += 97) {
    // Inverts an index of the form key * n >> 64. The division rounds down and could fall just
    // short of cluster i, so 1 is added; that also keeps the key nonzero for i = 0. The shift
    // needs 128 bits.
    const Key k = Key((__int128(i) << 64) / n) + 1;
    TT.probe(k, found)->save(k, 1, false, BoundExact, 3, MoveNone, 0);
  }
  // The stride of 97 need not land on the last cluster, where the final worker's share ends, so
  // that one is filled and checked separately.
  const Key last = ~Key(0);
  TT.probe(last, found)->save(last, 1, false, BoundExact, 3, MoveNone, 0);

  TT.clear();
  for (std::uint64_t i = 0; i < n; i += 97) {
    const Key k = Key((__int128(i) << 64) / n) + 1;
    TT.probe(k, found);
    EXPECT_FALSE(found) << i;
  }
  TT.probe(last, found);
  EXPECT_FALSE(found);
  Threads.set(0);
}

// Many threads probing and saving the same few clusters: every read must be
// well defined (ThreadSanitizer reports nothing).
TEST(TTParallel, ConcurrentProbeAndSave) {
  TT.resize(1);
  // Holds the workers back until all four exist, so that their loops overlap instead of running
  // one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 20000; ++i) {
        // Seven keys compete for the two slots of each of four clusters, so the threads keep
        // replacing each other's entries as well as rewriting the same ones.
        const Key k = key_in_cluster(std::uint64_t(i % 4), std::uint64_t(1 + (i + t) % 7));
        bool found;
        TTEntry* e = TT.probe(k, found);
        e->save(k, Value(i % 100), i % 2, Bound(1 + i % 3), i % 20, Move(i % 4096), 0);
      }
    });
  go = true;
  for (auto& w : workers) w.join();
  // Every slot holds a key of its own cluster, with a depth the savers used.
  for (std::uint64_t c = 0; c < 4; ++c)
    for (int j = 0; j < 2; ++j) {
      // Which save lands last depends on scheduling, so the checks cover only what all savers
      // share: a filled slot, the cluster bits of the key and a depth from 0 to 19.
      const TTEntry& e = TT.first_entry(key_in_cluster(c, 1))[j];
      ASSERT_NE(e.depth8(), 0);
      EXPECT_EQ(e.key() >> (64 - ClusterBits), c);
      EXPECT_LT(e.depth(), 20);
    }
}

TEST(TTOptions, PoolRebuildAllocatesTheHashOptionSize) {
  if (!Options.count("Hash")) UCI::init(Options);
  // Must be set before the pool is built, which is when the size is read: 2 MiB at 32768 clusters
  // each gives 65536.
  Options["Hash"] = std::string("2");
  Threads.set(1);
  EXPECT_EQ(TT.cluster_count(), 65536u);
  Options["Hash"] = std::string("16");
  Threads.set(0);
}

// A size the machine cannot give leaves the table in use as it was, contents
// and all: the engine goes on.
TEST(TTResize, FailedAllocationKeepsTheTable) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "sanitizer allocators abort on huge requests instead of failing";
#else
  ASSERT_TRUE(TT.resize(2));
  EXPECT_EQ(TT.size_mb(), 2u);
  const Key key = 0x123456789ABCDEF0ULL;
  bool found;
  TT.probe(key, found)->save(key, 77, false, BoundExact, 9, MoveNone, 5);

  // This asks for 2^25 MiB, or 32 TiB. The index depends on the cluster count, so finding the key
  // again shows that the count survived the failure along with the entry.
  EXPECT_FALSE(TT.resize(33554432));
  EXPECT_EQ(TT.size_mb(), 2u);
  TTEntry* tte = TT.probe(key, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(tte->value(), 77);

  // A failed request must not block later ones, so an ordinary resize has to succeed afterwards.
  EXPECT_TRUE(TT.resize(1));
  EXPECT_EQ(TT.size_mb(), 1u);
#endif
}

}  // namespace
