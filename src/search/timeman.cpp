#include "search/timeman.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "search/settings.h"
#include "search/strength.h"
#include "search/thread.h"

namespace Torvane {

TimeManagement Time;

namespace {

constexpr std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Int64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturate(__int128 x) {
  return x > Int64Max ? Int64Max : x < Int64Min ? Int64Min : std::int64_t(x);
}

// Truncating conversion that cannot overflow (the clock fields come straight
// from the GUI and may be absurd).
std::int64_t to_int64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return Int64Max;
  if (x <= -9.2e18) return Int64Min;
  return std::int64_t(x);
}

}  // namespace

TimePoint TimeManagement::elapsed() const {
  return Search::Limits.npmsec ? TimePoint(Threads.nodes_searched()) : now() - startTime;
}

void TimeManagement::init(Search::LimitsType& limits, Color us, int ply) {
  init(limits, us, ply, Search::Config.moveOverhead.load(std::memory_order_relaxed),
       Search::Config.nodestime.load(std::memory_order_relaxed),
       Search::Config.ponder.load(std::memory_order_relaxed));
}

void TimeManagement::init(Search::LimitsType& limits, Color us, int ply, TimePoint moveOverhead,
                          std::int64_t npmsec, bool ponder) {
  // Nodes as time: the game's clock is replaced by a node budget, so that a
  // search's length does not depend on the machine's speed.
  if (npmsec) {
    if (!availableNodes) availableNodes = saturate((__int128)npmsec * limits.time[us]);
    limits.time[us] = availableNodes;
    limits.inc[us] = saturate((__int128)limits.inc[us] * npmsec);
    limits.npmsec = npmsec;
  }

  startTime = limits.startTime;

  const std::int64_t time = limits.time[us];
  const std::int64_t inc = limits.inc[us];
  const int mtg = limits.movestogo ? std::min(limits.movestogo, 50) : 50;

  // A clock that has run down (or a game at 0 + increment) leaves only the
  // increment to spend. With nothing at all, both budgets are 0: the search
  // stops as soon as its first iteration is complete.
  if (time <= 0) {
    optimumTime = maximumTime = std::max<std::int64_t>(0, saturate((__int128)inc - moveOverhead));
    return;
  }

  const std::int64_t timeLeft =
      std::max<std::int64_t>(1, saturate((__int128)time + (__int128)inc * (mtg - 1) -
                                         (__int128)moveOverhead * (2 + mtg)));

  double optScale, maxScale;
  if (limits.movestogo == 0) {
    const double factor = std::clamp(1.0 + 12.0 * double(inc) / double(time), 1.0, 1.12);
    optScale = factor * std::min(0.0084 + std::sqrt(ply + 3.0) * 0.0042,
                                 0.2 * double(time) / double(timeLeft));
    maxScale = std::min(7.0, 4.0 + ply / 12.0);
  } else {
    optScale = std::min((0.88 + ply / 116.4) / mtg, 0.88 * double(time) / double(timeLeft));
    maxScale = std::min(6.3, 1.5 + 0.11 * mtg);
  }

  optimumTime = to_int64(optScale * double(timeLeft));
  maximumTime = to_int64(std::min(0.8 * double(time) - double(moveOverhead),
                                  maxScale * double(optimumTime)));

  if (ponder) optimumTime = saturate((__int128)optimumTime + optimumTime / 4);
}

void TimeManagement::update_available_nodes(const Search::LimitsType& limits, Color us,
                                            std::uint64_t nodesSearched) {
  availableNodes = saturate((__int128)availableNodes + limits.inc[us] - (__int128)nodesSearched);
}

void MainThread::check_time() {
  if (--callsCnt > 0) return;

  // Under a node limit the clock is read often enough not to overshoot it much.
  callsCnt = Search::Limits.nodes ? int(std::min<std::int64_t>(1024, Search::Limits.nodes / 1024))
                                  : 1024;

  const TimePoint elapsed = Time.elapsed();

  // A limited search ends at its budget even when it may not answer yet; the
  // answer then waits for "ponderhit" or "stop".
  if (Strength.active() && (ponder || Search::Limits.infinite) && completedDepth &&
      Strength.hold_at(Threads.nodes_searched()))
    Threads.stop = true;

  // A ponder search never stops by itself; after "ponderhit" the limits apply.
  if (ponder) return;

  if ((Search::Limits.use_time_management() &&
       (elapsed + 10 > Time.maximum() || stopOnPonderhit)) ||
      (Search::Limits.movetime && elapsed >= Search::Limits.movetime) ||
      (Search::Limits.nodes && std::int64_t(Threads.nodes_searched()) >= Search::Limits.nodes))
    Threads.request_stop();  // takes effect once the first iteration is complete
}

}  // namespace Torvane
