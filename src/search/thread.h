#pragma once

// Search threads and the pool that owns them. Every thread searches the same
// root on its own copy of the position with its own statistics; they share
// only the transposition table. Thread 0 is the main thread: it keeps the clock
// and reports the results.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board/position.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "search/history.h"
#include "search/search.h"

namespace Torvane {

class alignas(64) Thread {
 public:
  explicit Thread(std::size_t n);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // One search of the current root (iterative deepening); defined with the search.
  virtual void search();

  // Resets the history tables to their initial values.
  void clear();

  void idle_loop();
  void start_searching();
  void wait_for_search_finished();

  // True between start_searching() and the end of the search it started.
  bool is_searching();

  // False when the native thread could not be created; such an object is idle
  // for good and only fit to be deleted.
  bool running() const { return started; }

  // Called by the native thread instead of entering its idle loop when it cannot
  // be made fit to search; the constructor then joins it and reports err.
  void abandon_start(int err);

  std::mutex mutex;
  std::condition_variable cv;
  std::size_t idx;
  bool exit = false, searching = true;  // guarded by mutex
  pthread_t stdThread;
  bool started = false;
  int createError = 0;  // why the native thread could not be created or started (mutex)
  Pawns::Table pawnsTable{std::nothrow};
  Material::Table materialTable{std::nothrow};

  std::size_t pvIdx = 0, pvLast = 0;
  std::atomic<std::uint64_t> nodes{0}, tbHits{0}, bestMoveChanges{0};
  Value bestValue = 0;
  int selDepth = 0;
  bool verifying = false;

  Position rootPos;
  StateInfo rootState;
  Search::RootMoves rootMoves;
  Depth rootDepth = 0, completedDepth = 0;
  Value rootDelta = 0;

  CounterMoveHistory counterMoves;
  ButterflyHistory butterflyHistory;
  CapturePieceToHistory captureHistory;
  // [side to move was in check][move was a capture or promotion]
  ContinuationHistory continuationHistory[2][2];
};

class MainThread : public Thread {
 public:
  explicit MainThread(std::size_t n) : Thread(n) {}

  void search() override;

  // Called at every node of the main thread's node search: reads the clock on
  // every 1024th call (more often under a small node limit) and raises the stop
  // flag when a limit is reached.
  void check_time();

  // The "info" lines of th's root moves, or in a silent search the score they
  // would show, kept in `outcome`.
  void report_pv(const Thread& th, Depth depth, Value alpha, Value beta);

  // What a silent search found (LimitsType::silent).
  Search::Outcome outcome;

  double previousTimeReduction = 1.0;
  Value bestPreviousScore = ValueInfinite;
  Value bestPreviousAverageScore = ValueInfinite;
  Value iterValue[4] = {};
  int callsCnt = 0;
  bool stopOnPonderhit = false;
  std::atomic<bool> ponder{false};
};

class ThreadPool {
 public:
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Prepares every thread for a search of pos and wakes the main thread; returns
  // at once. A list in states is taken over (states becomes empty).
  void start_thinking(Position& pos, StateListPtr& states, const Search::LimitsType& limits,
                      bool ponderMode = false);

  // Clears every thread's statistics and the main thread's memory of earlier searches.
  void clear();

  // Rebuilds the pool with n threads (0 destroys all), then clears it, reallocates
  // the transposition table at the size of the "Hash" setting and recomputes the
  // search tables.
  // It also gives move making the prefetches of the table and the material tables.
  void set(std::size_t n);

  // The waiting rule for everything that replaces what a search reads: returns
  // once the main thread is idle. A running search is first told to stop, as
  // "stop" would (it still reports its "bestmove"), so that the command loop
  // never waits on a search that may run for hours and keeps reading "stop",
  // "isready" and "quit".
  void wait_until_idle();

  // Asks the running search to stop. The main thread always finishes its first
  // iteration before a request takes effect, so "bestmove" is a searched move
  // even when "stop" follows "go" at once.
  void request_stop();
  // Called by the main thread once it has a searched move to play (or nothing to
  // search): a pending request takes effect, later ones at once.
  void allow_stop();
  // Whether anyone asked this search to stop ("stop", "quit", a waiting handler).
  bool stop_requested() const { return stopRequested.load(); }

  // The thread whose first root move is played: a vote weighted by depth and score.
  Thread* get_best_thread() const;

  // Wake / wait for every thread but the main one.
  void start_searching();
  void wait_for_search_finished() const;

  MainThread* main() const { return static_cast<MainThread*>(threads.front()); }
  std::uint64_t nodes_searched() const { return accumulate(&Thread::nodes); }
  std::uint64_t tb_hits() const { return accumulate(&Thread::tbHits); }

  bool empty() const { return threads.empty(); }
  std::size_t size() const { return threads.size(); }
  Thread* operator[](std::size_t i) const { return threads[i]; }
  std::vector<Thread*>::const_iterator begin() const { return threads.begin(); }
  std::vector<Thread*>::const_iterator end() const { return threads.end(); }

 private:
  std::vector<Thread*> threads;

 public:
  std::atomic<bool> stop{false};
  StateListPtr setupStates;

 private:
  // Between start_thinking and the main thread's first completed iteration,
  // requests are only recorded. Both flags are sequentially consistent: of a
  // request and the permission racing each other, at least one sees the other.
  std::atomic<bool> stopRequested{false}, stopAllowed{true};

 private:
  std::uint64_t accumulate(std::atomic<std::uint64_t> Thread::*member) const {
    std::uint64_t sum = 0;
    for (Thread* th : threads) sum += (th->*member).load(std::memory_order_relaxed);
    return sum;
  }
};

extern ThreadPool Threads;

}  // namespace Torvane
