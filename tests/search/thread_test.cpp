#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

using namespace Torvane;

namespace {

class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override { Threads.set(0); }
};

TEST_F(PoolTest, SetBuildsIdleThreadsWithConsecutiveIndices) {
  Threads.set(4);
  ASSERT_EQ(Threads.size(), 4u);
  EXPECT_NE(dynamic_cast<MainThread*>(Threads[0]), nullptr);
  for (std::size_t i = 0; i < Threads.size(); ++i) {
    EXPECT_EQ(Threads[i]->idx, i);
    EXPECT_FALSE(Threads[i]->is_searching());
    if (i) {
      EXPECT_EQ(dynamic_cast<MainThread*>(Threads[i]), nullptr);
    }
  }
  EXPECT_GT(TT.cluster_count(), 0u);

  Threads.set(2);
  EXPECT_EQ(Threads.size(), 2u);
  Threads.set(0);
  EXPECT_TRUE(Threads.empty());
  Threads.wait_until_idle();  // harmless without threads
}

TEST_F(PoolTest, ClearResetsTheMainThreadsMemory) {
  Threads.set(1);
  MainThread* mt = Threads.main();
  mt->callsCnt = 77;
  mt->bestPreviousScore = 5;
  mt->bestPreviousAverageScore = 6;
  mt->previousTimeReduction = 3.5;
  Threads.clear();
  EXPECT_EQ(mt->callsCnt, 0);
  EXPECT_EQ(mt->bestPreviousScore, ValueInfinite);
  EXPECT_EQ(mt->bestPreviousAverageScore, ValueInfinite);
  EXPECT_EQ(mt->previousTimeReduction, 1.0);
}

TEST_F(PoolTest, ThreadsWakeAndFinishRepeatedly) {
  // Without a prepared root the secondary threads' search must not run, so
  // drive the sleep/wake protocol directly through a stopped pool: every wake
  // is followed by the thread becoming idle again.
  Threads.set(4);
  for (int round = 0; round < 200; ++round) {
    for (Thread* th : Threads)
      if (th != Threads.main()) {
        th->rootMoves.clear();
        th->rootMoves.emplace_back(MoveNone);
      }
    Threads.stop = true;
    Threads.start_searching();
    Threads.wait_for_search_finished();
    for (Thread* th : Threads) ASSERT_FALSE(th->is_searching());
  }
}

struct Vote {
  Move move;
  Value score;
  Depth completedDepth;
};

struct BestThreadCase {
  const char* what;
  std::vector<Vote> threads;
  std::size_t expected;
};

TEST_F(PoolTest, BestThreadVote) {
  const Move A = make_move(E2, E4), B = make_move(D2, D4), C = make_move(G1, F3);
  const BestThreadCase cases[] = {
      {"agreeing threads keep the main thread", {{A, 30, 10}, {A, 50, 12}}, 0},
      {"more votes win", {{A, 10, 5}, {B, 50, 10}}, 1},
      {"equal votes keep the earlier thread", {{A, 0, 10}, {B, 0, 10}}, 0},
      {"votes add up per move", {{A, 40, 10}, {B, 30, 10}, {B, 30, 10}}, 2},
      {"a tablebase win beats any vote", {{A, 100, 20}, {B, 31510, 1}}, 1},
      {"just short of a tablebase win needs votes", {{A, 100, 30}, {B, 31509, 0}}, 0},
      {"once winning only a higher score replaces", {{A, 31600, 1}, {B, 31700, 1}}, 1},
      {"an equal winning score keeps the best", {{A, 31600, 1}, {B, 31600, 50}}, 0},
      {"a shorter win is not replaced by votes", {{A, 31600, 1}, {B, 31550, 1000}}, 0},
      {"losing: the longest defence", {{A, -31700, 5}, {B, -31600, 1}}, 1},
      {"a thread at -31510 never wins by votes",
       {{A, 0, 1}, {B, 20, 10}, {C, -31510, 100000}}, 1},
      {"at -31509 votes count again", {{A, 0, 1}, {B, 20, 10}, {C, -31509, 100000}}, 2},
  };

  Threads.set(3);
  for (const BestThreadCase& c : cases) {
    Threads.set(c.threads.size());
    for (std::size_t i = 0; i < c.threads.size(); ++i) {
      Thread* th = Threads[i];
      th->rootMoves.clear();
      th->rootMoves.emplace_back(c.threads[i].move);
      th->rootMoves[0].score = c.threads[i].score;
      th->completedDepth = c.threads[i].completedDepth;
    }
    EXPECT_EQ(Threads.get_best_thread(), Threads[c.expected]) << c.what;
  }
}

TEST_F(PoolTest, NodeAndHitCountsSumOverThreads) {
  Threads.set(3);
  for (Thread* th : Threads) {
    th->nodes = 100 + th->idx;
    th->tbHits = th->idx;
  }
  EXPECT_EQ(Threads.nodes_searched(), 303u);
  EXPECT_EQ(Threads.tb_hits(), 3u);
}

// A native thread that cannot be created ends the program with one line on
// standard error, like a failed table allocation.
TEST(PoolDeath, ThreadCreationFailureEndsTheProgram) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Measure what one thread takes (object, tables and 8 MiB stack), then
        // leave room for another object but not for its stack.
        auto vm_bytes = [] {
          long pages = 0;
          if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
          }
          return rlim_t(pages) * 4096;
        };
        const rlim_t before = vm_bytes();
        new Thread(1);
        const rlim_t perThread = vm_bytes() - before;
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = vm_bytes() + perThread - (4 << 20);
        setrlimit(RLIMIT_AS, &rl);
        new Thread(2);
      },
      ::testing::ExitedWithCode(1), "Failed to create search thread");
#endif
}

}  // namespace
