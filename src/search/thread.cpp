#include "search/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "board/movegen.h"
#include "search/settings.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

namespace Torvane {

ThreadPool Threads;

namespace {

constexpr std::size_t ThreadStackSize = 8 * 1024 * 1024;

// What move making prefetches (see Position::PrefetchHooks).
void prefetch_hash_slot(Key key) {
  if (TT.cluster_count()) __builtin_prefetch(TT.first_entry(key));
}

void prefetch_material_slot(Thread* owner, Key materialKey) {
  __builtin_prefetch(owner->materialTable[materialKey]);
}

void* thread_entry(void* arg) {
  Thread* th = static_cast<Thread*>(arg);

  // The C library serves a new thread's first allocation from an arena of its
  // own and reserves tens of MiB of address space for it. Made now, while the
  // pool is built: under a tight address-space limit the thread is then not
  // created, rather than failing mid-search where nothing can be reported.
  void* first = std::malloc(64);
  if (!first) {
    th->abandon_start(ENOMEM);
    return nullptr;
  }
  std::free(first);

  th->idle_loop();
  return nullptr;
}

// The tablebases rank plain moves; the root moves take their order, ranks and
// scores back.
void rank_root_moves(Position& pos, Search::RootMoves& rootMoves) {
  Tablebases::RankedMoves ranked;
  ranked.reserve(rootMoves.size());
  for (const Search::RootMove& rm : rootMoves) ranked.push_back({rm.pv[0], rm.tbRank, rm.tbScore});

  Tablebases::rank_root_moves(pos, ranked, Search::Config.syzygy50MoveRule.load(),
                              Search::Config.syzygyProbeLimit.load());

  for (std::size_t i = 0; i < ranked.size(); ++i) {
    rootMoves[i] = Search::RootMove(ranked[i].move);
    rootMoves[i].tbRank = ranked[i].tbRank;
    rootMoves[i].tbScore = ranked[i].tbScore;
  }
}

}  // namespace

// The constructor returns only once the native thread sleeps in its idle loop
// (or has given up and been joined), so a new thread is always idle.
Thread::Thread(std::size_t n) : idx(n) {
  clear();

  // The pool reports how many threads it got and goes on with those.
  if (!pawnsTable.allocated() || !materialTable.allocated()) {
    createError = ENOMEM;
    searching = false;
    return;
  }

  // An explicit stack size: the search recurses deeply with large frames, and
  // the default of the platform may be smaller.
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (!err) {
    err = pthread_attr_setstacksize(&attr, ThreadStackSize);
    if (!err) err = pthread_create(&stdThread, &attr, thread_entry, this);
    pthread_attr_destroy(&attr);
  }
  if (err) {
    createError = err;
    searching = false;
    return;
  }

  wait_for_search_finished();
  if (createError) {
    pthread_join(stdThread, nullptr);
    return;
  }
  started = true;
}

void Thread::abandon_start(int err) {
  std::lock_guard<std::mutex> lk(mutex);
  createError = err;
  searching = false;
  cv.notify_all();
}

Thread::~Thread() {
  if (!started) return;
  {
    std::lock_guard<std::mutex> lk(mutex);
    exit = true;
  }
  start_searching();
  pthread_join(stdThread, nullptr);
}

void Thread::clear() {
  std::memset(counterMoves, 0, sizeof(counterMoves));
  std::memset(butterflyHistory, 0, sizeof(butterflyHistory));
  std::memset(captureHistory, 0, sizeof(captureHistory));

  for (auto& inCheck : continuationHistory)
    for (auto& family : inCheck) {
      for (auto& toPiece : family)
        for (auto& table : toPiece)
          for (auto& row : table)
            for (auto& entry : row) entry = ContinuationInit;

      for (auto& row : family[NO_PIECE][SquareZero])
        for (auto& entry : row) entry = ContinuationSentinelInit;
    }
}

void Thread::idle_loop() {
  while (true) {
    std::unique_lock<std::mutex> lk(mutex);
    searching = false;
    cv.notify_all();  // wake anyone waiting for the search to finish
    cv.wait(lk, [&] { return searching; });

    if (exit) return;

    lk.unlock();
    search();
  }
}

void Thread::start_searching() {
  {
    std::lock_guard<std::mutex> lk(mutex);
    searching = true;
  }
  cv.notify_all();
}

void Thread::wait_for_search_finished() {
  std::unique_lock<std::mutex> lk(mutex);
  cv.wait(lk, [&] { return !searching; });
}

bool Thread::is_searching() {
  std::lock_guard<std::mutex> lk(mutex);
  return searching;
}

// At program end. A fatal error may end the program from inside a search, on one
// of the pool's own threads: joining would then wait for the caller itself, so
// the threads are only told to stop and left to the operating system.
ThreadPool::~ThreadPool() {
  stop = true;  // as "quit" does: a search still running winds down
  for (Thread* th : threads)
    if (pthread_equal(th->stdThread, pthread_self())) return;

  if (!threads.empty()) main()->wait_for_search_finished();
  while (!threads.empty()) {
    delete threads.back();
    threads.pop_back();
  }
}

void ThreadPool::wait_until_idle() {
  if (threads.empty()) return;

  MainThread* mt = main();
  if (mt->is_searching()) request_stop();
  mt->wait_for_search_finished();
}

void ThreadPool::request_stop() {
  stopRequested = true;
  if (stopAllowed) stop = true;
}

void ThreadPool::allow_stop() {
  stopAllowed = true;
  if (stopRequested) stop = true;
}

namespace {

// A thread object whose native thread could not be made, or nullptr when even
// the memory for it is missing; either way the pool stops growing there.
template <typename T>
T* create_thread(std::size_t idx, int& err) {
  T* th = new (std::nothrow) T(idx);
  err = th ? th->createError : ENOMEM;
  if (th && !th->running()) {
    delete th;
    th = nullptr;
  }
  return th;
}

}  // namespace

void ThreadPool::set(std::size_t n) {
  if (!threads.empty()) {
    wait_until_idle();
    while (!threads.empty()) {
      delete threads.back();
      threads.pop_back();
    }
  }

  // No search thread exists at this point, so nothing reads the hooks meanwhile.
  Position::set_prefetch_hooks({prefetch_hash_slot, prefetch_material_slot});

  if (n > 0) {
    int err = 0;
    if (MainThread* mt = create_thread<MainThread>(0, err)) threads.push_back(mt);
    while (!threads.empty() && threads.size() < n) {
      Thread* th = create_thread<Thread>(threads.size(), err);
      if (!th) break;
      threads.push_back(th);
    }

    // The machine may not give every thread asked for (memory, process limits):
    // search with those there are rather than end the program.
    if (threads.size() < n && Search::Report.threadsShort)
      Search::Report.threadsShort(threads.size(), n, err);

    if (threads.empty()) return;

    clear();
    TT.resize(Search::Config.hashMb);
    Search::init();
  }
}

void ThreadPool::clear() {
  for (Thread* th : threads) th->clear();

  if (threads.empty()) return;
  MainThread* mt = main();
  mt->callsCnt = 0;
  mt->bestPreviousScore = ValueInfinite;
  mt->bestPreviousAverageScore = ValueInfinite;
  mt->previousTimeReduction = 1.0;
}

void ThreadPool::start_searching() {
  for (Thread* th : threads)
    if (th != threads.front()) th->start_searching();
}

void ThreadPool::wait_for_search_finished() const {
  for (Thread* th : threads)
    if (th != threads.front()) th->wait_for_search_finished();
}

void ThreadPool::start_thinking(Position& pos, StateListPtr& states,
                                const Search::LimitsType& limits, bool ponderMode) {
  if (threads.empty()) return;  // no pool (between a rebuild to 0 and the next)
  wait_until_idle();

  MainThread* mt = main();
  stop = false;
  stopRequested = false;
  stopAllowed = false;
  mt->stopOnPonderhit = false;
  mt->ponder = ponderMode;
  // The clock check counts down from zero in every search: what the last one
  // left of its countdown would let a small node limit run far past itself.
  mt->callsCnt = 0;
  Search::Limits = limits;

  // A "searchmoves" list naming no legal move restricts nothing: answering
  // "(none)" from a position that has moves would be worse than ignoring it.
  Search::RootMoves rootMoves;
  for (const ExtMove& m : MoveList<Legal>(pos))
    if (limits.searchmoves.empty() ||
        std::count(limits.searchmoves.begin(), limits.searchmoves.end(), m.move))
      rootMoves.emplace_back(m.move);
  if (rootMoves.empty() && !limits.searchmoves.empty())
    for (const ExtMove& m : MoveList<Legal>(pos)) rootMoves.emplace_back(m.move);

  if (!rootMoves.empty()) rank_root_moves(pos, rootMoves);

  if (states.get()) setupStates = std::move(states);

  // Every thread gets a fresh copy of the root set from the FEN; copying the
  // last game state over its state record links it to the game played so far,
  // for repetition detection.
  const std::string fen = pos.fen();
  const bool chess960 = pos.is_chess960();
  for (Thread* th : threads) {
    th->nodes = 0;
    th->tbHits = 0;
    th->bestMoveChanges = 0;
    th->verifying = false;
    th->rootDepth = th->completedDepth = 0;
    th->rootMoves = rootMoves;
    th->rootPos.set(fen, chess960, &th->rootState, th);
    if (setupStates && !setupStates->empty()) th->rootState = setupStates->back();
  }

  mt->start_searching();
}

Thread* ThreadPool::get_best_thread() const {
  Thread* bestThread = threads.front();
  std::map<Move, std::int64_t> votes;
  Value minScore = ValueNone;

  for (Thread* th : threads) minScore = std::min(minScore, th->rootMoves[0].score);

  for (Thread* th : threads) {
    const Value score = th->rootMoves[0].score;
    const Move move = th->rootMoves[0].pv[0];
    votes[move] += std::int64_t(score - minScore + 14) * th->completedDepth;

    const Value bestScore = bestThread->rootMoves[0].score;
    if (std::abs(bestScore) >= ValueTbWinInMaxPly) {
      // Prefer the shortest win or the longest defence.
      if (score > bestScore) bestThread = th;
    } else if (score >= ValueTbWinInMaxPly ||
               (score > ValueTbLossInMaxPly && votes[move] > votes[bestThread->rootMoves[0].pv[0]]))
      bestThread = th;
  }

  return bestThread;
}

}  // namespace Torvane
