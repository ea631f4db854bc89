#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "board/bitbase.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "frontend/notation.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "test_board.h"
#include "test_board.h"
#include "util/misc.h"

using namespace Torvane;
using Torvane::Test::StartFen;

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

// The machine may give fewer native threads than asked for: the pool keeps
// those it got, says how many, and searches with them, even once the limit
// leaves no room at all.
TEST(PoolDeath, ThreadCreationFailureKeepsTheThreadsThereAre) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);
        Bitbases::init();
        Endgames::init();
        Eval::useNNUE = false;
        // Measure what one thread takes (object, tables and 8 MiB stack), then
        // leave room for about three more.
        auto vm_bytes = [] {
          long pages = 0;
          if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
          }
          return rlim_t(pages) * 4096;
        };
        Threads.set(1);
        const rlim_t before = vm_bytes();
        Threads.set(2);
        const rlim_t perThread = vm_bytes() - before;
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = vm_bytes() + 3 * perThread;
        setrlimit(RLIMIT_AS, &rl);
        Threads.set(64);
        if (Threads.size() < 1 || Threads.size() >= 64) std::_Exit(2);

        StateListPtr states(new std::deque<StateInfo>(1));
        Position pos;
        pos.set("r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8", false,
                &states->back(), Threads.main());
        Search::LimitsType limits;
        limits.depth = 5;
        limits.startTime = now();
        Threads.start_thinking(pos, states, limits);
        Threads.main()->wait_for_search_finished();
        if (Threads.main()->completedDepth != 5) std::_Exit(3);

        // Not a byte of address space left: every thread the pool kept must
        // still search to the end, as none may fail an allocation mid-search.
        rl.rlim_cur = rl.rlim_max = vm_bytes();
        setrlimit(RLIMIT_AS, &rl);
        StateListPtr none;
        limits.startTime = now();
        Threads.start_thinking(pos, none, limits);
        Threads.main()->wait_for_search_finished();
        std::_Exit(Threads.main()->completedDepth == 5 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace

namespace {

// Whole searches through the pool, as "go" starts them.
class PoolSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Bitbases::init();
    Endgames::init();
    Eval::useNNUE = false;  // no network in the tests: classical evaluation
  }
  void TearDown() override {
    Threads.stop = true;
    Threads.set(0);
  }

  // Sets the command loop's position from a FEN and moves and starts a search.
  void start(const std::string& fen, std::initializer_list<const char*> moves,
             const Search::LimitsType& limits, bool ponder = false) {
    states.reset(new std::deque<StateInfo>(1));
    pos.set(fen, false, &states->back(), Threads.main());
    for (const char* text : moves) {
      std::string t = text;
      const Move m = UCI::to_move(pos, t);
      ASSERT_NE(m, MoveNone) << text;
      states->emplace_back();
      pos.do_move(m, states->back());
    }
    Search::LimitsType l = limits;
    l.startTime = now();
    Threads.start_thinking(pos, states, l, ponder);
  }

  // Waits on a helper thread, so that a hang fails the test instead of blocking
  // it; the stop flag rescues a hung search. The search must end by itself,
  // unless asCommand: then the wait is the one of a command (wait_until_idle),
  // which stops the search first.
  bool waits_within(std::chrono::milliseconds limit, bool asCommand = false) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      if (asCommand)
        Threads.wait_until_idle();
      else
        Threads.main()->wait_for_search_finished();
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool inTime = done;
    if (!inTime) Threads.stop = true;
    waiter.join();
    return inTime;
  }

  static Search::LimitsType depth(int d) {
    Search::LimitsType l;
    l.depth = d;
    return l;
  }

  StateListPtr states;
  Position pos;
};

const char* MiddleFen = "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8";

TEST_F(PoolSearch, StartThinkingPreparesEveryThread) {
  Threads.set(3);
  start(StartFen, {"e2e4", "e7e5"}, depth(2));
  EXPECT_EQ(states.get(), nullptr);  // the pool took the list over
  ASSERT_TRUE(waits_within(std::chrono::seconds(20)));

  ASSERT_TRUE(Threads.setupStates);
  ASSERT_EQ(Threads.setupStates->size(), 3u);
  const std::string fen = pos.fen();
  for (Thread* th : Threads) {
    EXPECT_EQ(th->rootPos.fen(), fen);
    EXPECT_EQ(th->rootPos.this_thread(), th);
    EXPECT_EQ(th->rootPos.key(), pos.key());
    EXPECT_EQ(th->rootMoves.size(), MoveList<Legal>(pos).size());
    // The root's state links back to the game, for repetition detection.
    EXPECT_EQ(th->rootState.previous, &(*Threads.setupStates)[1]);
  }
  EXPECT_EQ(Threads.main()->completedDepth, 2);
  EXPECT_GT(Threads.nodes_searched(), 0u);

  // A second "go" without a new list keeps the pool's list.
  StateListPtr none;
  Search::LimitsType l = depth(1);
  l.startTime = now();
  Threads.start_thinking(pos, none, l);
  ASSERT_TRUE(waits_within(std::chrono::seconds(20)));
  EXPECT_EQ(Threads.setupStates->size(), 3u);
  EXPECT_EQ(Threads.main()->rootState.previous, &(*Threads.setupStates)[1]);
}

TEST_F(PoolSearch, SearchmovesRestrictTheRoot) {
  Threads.set(2);
  Search::LimitsType l = depth(3);
  std::string e4 = "e2e4", d4 = "d2d4";
  Position p;
  StateInfo si;
  p.set(StartFen, false, &si, Threads.main());
  const Move me4 = UCI::to_move(p, e4), md4 = UCI::to_move(p, d4);
  l.searchmoves = {me4, md4};
  start(StartFen, {}, l);
  ASSERT_TRUE(waits_within(std::chrono::seconds(20)));
  for (Thread* th : Threads) {
    ASSERT_EQ(th->rootMoves.size(), 2u);
    const Move played = th->rootMoves[0].pv[0];
    EXPECT_TRUE(played == me4 || played == md4);
  }
}

// A command that needs an idle pool stops whatever runs, limited or not, so
// that the command loop never waits for hours; the main thread still finishes
// its first iteration, so that its move is a searched one.
TEST_F(PoolSearch, WaitingStopsEverySearchAfterItsFirstIteration) {
  Threads.set(2);
  Search::LimitsType infinite;
  infinite.infinite = 1;
  start(MiddleFen, {}, infinite);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Threads.main()->is_searching());
  EXPECT_TRUE(waits_within(std::chrono::seconds(10), true));
  EXPECT_TRUE(Threads.stop);

  // A ponder search with a depth limit does not end by itself either.
  start(MiddleFen, {}, depth(2), true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Threads.main()->is_searching());
  EXPECT_TRUE(waits_within(std::chrono::seconds(10), true));

  // Neither is a limited search that would run far longer than anyone waits.
  Search::LimitsType mate;
  mate.mate = 1;  // there is none here: the search would go to the last depth
  start(MiddleFen, {}, mate);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(waits_within(std::chrono::seconds(2), true));
  EXPECT_LT(Threads.main()->completedDepth, 60);

  // A stop requested at once still leaves a completed first iteration: the move
  // to play has a score.
  for (const Search::LimitsType& l : {infinite, depth(40)}) {
    start(MiddleFen, {}, l);
    Threads.request_stop();
    EXPECT_TRUE(waits_within(std::chrono::seconds(2), true));
    EXPECT_GE(Threads.main()->completedDepth, 1);
    EXPECT_NE(Threads.main()->rootMoves[0].score, -ValueInfinite);
  }
}

TEST_F(PoolSearch, PonderhitTurnsAPonderSearchIntoATimedOne) {
  Threads.set(2);
  Search::LimitsType l;
  l.movetime = 100;
  start(MiddleFen, {}, l, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Threads.main()->is_searching());  // still pondering past its movetime
  Threads.main()->ponder = false;               // "ponderhit"
  const auto t0 = std::chrono::steady_clock::now();
  while (Threads.main()->is_searching() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(Threads.main()->is_searching());
}

// Repeated start, stop, ponderhit and pool or table changes between searches:
// ThreadSanitizer must report nothing, and every search ends.
TEST_F(PoolSearch, StartStopAndRebuildsWithFourThreads) {
#ifdef VELMORA_SANITIZED
  const int rounds = 3;
#else
  const int rounds = 6;
#endif
  Threads.set(4);
  for (int round = 0; round < rounds; ++round) {
    Search::LimitsType infinite;
    infinite.infinite = 1;
    start(round % 2 ? MiddleFen : StartFen, {}, infinite);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Threads.request_stop();  // "stop"
    ASSERT_TRUE(waits_within(std::chrono::seconds(20)));
    EXPECT_GT(Threads.nodes_searched(), 0u);

    Search::LimitsType timed;
    timed.movetime = 30;
    start(MiddleFen, {}, timed, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Threads.main()->ponder = false;  // "ponderhit"
    ASSERT_TRUE(waits_within(std::chrono::seconds(20)));

    // Option changes between searches.
    switch (round % 3) {
      case 0: TT.resize(2); break;
      case 1: Search::clear(); break;
      default: Threads.set(3 + round % 2); break;
    }
  }

  // Rebuilding the pool during a search waits for it (an infinite one is stopped).
  Search::LimitsType infinite;
  infinite.infinite = 1;
  start(MiddleFen, {}, infinite);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Threads.set(2);
  EXPECT_EQ(Threads.size(), 2u);
}

}  // namespace

namespace {

// A fatal error inside a search (here a network that is switched on but was
// never loaded, found when the search starts on the main search thread) must
// end the program with its status, not leave the exit waiting for the very
// thread that is exiting.
TEST(PoolDeath, FatalErrorOnASearchThreadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);  // a hang fails the test instead of stalling it
        Bitbases::init();
        Endgames::init();
        UCI::init(Options);
        Options["EvalFile"] = std::string("no-such-network.nnue");
        Threads.set(2);

        StateListPtr states(new std::deque<StateInfo>(1));
        Position pos;
        pos.set("8/8/8/7k/8/8/8/KQ1r4 w - - 0 1", false, &states->back(), Threads.main());
        Search::LimitsType limits;
        limits.depth = 6;
        limits.startTime = now();
        Threads.start_thinking(pos, states, limits);
        Threads.main()->wait_for_search_finished();
        std::exit(0);  // the check never happened
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
