#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"

using namespace Torvane;

namespace {

struct Allotment {
  const char* what;
  std::int64_t wtime, btime, winc, binc;
  int movestogo;
  Color us;
  int ply;
  bool ponder;
  TimePoint optimum, maximum;
};

TEST(TimeAllotment, Examples) {
  const Allotment cases[] = {
      {"sudden death at ply 0", 60000, 60000, 0, 0, 0, WHITE, 0, false, 932, 3728},
      {"increment raises the factor to its cap 1.12", 60000, 60000, 1000, 1000, 0, WHITE, 0, false,
       1904, 7616},
      {"one move to go at ply 40", 10000, 10000, 0, 0, 1, WHITE, 40, false, 8800, 7990},
      {"movestogo 60 counts as 50", 30000, 30000, 0, 0, 60, WHITE, 20, false, 620, 3906},
      {"movestogo 50", 30000, 30000, 0, 0, 50, WHITE, 20, false, 620, 3906},
      {"black uses its own clock", 1, 60000, 0, 0, 0, BLACK, 0, false, 932, 3728},
      {"ponder adds a quarter to the optimum only", 60000, 60000, 0, 0, 0, WHITE, 0, true,
       932 + 233, 3728},
      // A clock at 0 lives on the increment less the overhead; with nothing to
      // spend both budgets are 0, so the search stops after its first iteration.
      {"no time left", 0, 60000, 0, 0, 0, WHITE, 0, false, 0, 0},
      {"no time left, moves to go", 0, 60000, 0, 0, 10, WHITE, 0, false, 0, 0},
      {"no time left, increment", 0, 60000, 500, 0, 0, WHITE, 0, false, 490, 490},
      {"no time left, increment and moves to go", 0, 0, 100, 100, 5, BLACK, 9, true, 90, 90},
      {"no time left, increment below the overhead", 0, 0, 8, 8, 0, WHITE, 0, false, 0, 0},
      {"a negative clock is no time", -500, 0, 300, 0, 0, WHITE, 0, false, 290, 290},
  };

  for (const Allotment& c : cases) {
    Search::LimitsType limits;
    limits.time[WHITE] = c.wtime;
    limits.time[BLACK] = c.btime;
    limits.inc[WHITE] = c.winc;
    limits.inc[BLACK] = c.binc;
    limits.movestogo = c.movestogo;
    limits.startTime = 12345;
    TimeManagement tm;
    tm.init(limits, c.us, c.ply, 10, 0, c.ponder);
    EXPECT_EQ(tm.optimum(), c.optimum) << c.what;
    EXPECT_EQ(tm.maximum(), c.maximum) << c.what;
    EXPECT_EQ(tm.start_time(), 12345) << c.what;
  }
}

// The allotment reads its settings by their option names.
TEST(TimeAllotment, ReadsTheOptions) {
  if (!Options.count("Move Overhead")) UCI::init(Options);
  Options["Move Overhead"] = std::string("100");
  Options["Ponder"] = std::string("true");
  Search::LimitsType limits;
  limits.time[WHITE] = limits.time[BLACK] = 60000;
  TimeManagement tm;
  tm.init(limits, WHITE, 0);
  EXPECT_EQ(tm.optimum(), 858 + 858 / 4);  // timeLeft 60000 - 100 * 52
  EXPECT_EQ(tm.maximum(), 4 * 858);

  Options["nodestime"] = std::string("5");
  tm.init(limits, WHITE, 0);
  EXPECT_EQ(tm.availableNodes, 300000);
  EXPECT_EQ(limits.npmsec, 5);

  Options["Move Overhead"] = std::string("10");
  Options["Ponder"] = std::string("false");
  Options["nodestime"] = std::string("0");
}

TEST(TimeAllotment, AbsurdClockValuesStayFinite) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  const std::int64_t clocks[][2] = {{big, big}, {big, 0}, {small, 0}, {small, big}, {-1, 0}, {1, -5000}};
  for (const auto& clock : clocks)
    for (int mtg : {0, 1, 50})
      for (bool ponder : {false, true}) {
        Search::LimitsType limits;
        limits.time[WHITE] = clock[0];
        limits.inc[WHITE] = clock[1];
        limits.movestogo = mtg;
        TimeManagement tm;
        tm.init(limits, WHITE, 1000, 5000, 0, ponder);  // UBSan checks the arithmetic
        if (clock[0] > 0) {
          EXPECT_LE(tm.maximum(), 0.8 * double(clock[0]) - 5000 + 1) << clock[0] << " " << clock[1];
          EXPECT_GE(tm.optimum(), 0);
        } else {
          // Without a clock only the increment is spent, never more.
          EXPECT_GE(tm.maximum(), 0) << clock[0] << " " << clock[1];
          EXPECT_LE(tm.maximum(), std::max<std::int64_t>(clock[1], 0)) << clock[0] << " " << clock[1];
        }
      }

  // Nodes-as-time mode multiplies the clock: it must saturate, not wrap.
  Search::LimitsType limits;
  limits.time[WHITE] = big / 2;
  limits.inc[WHITE] = big / 2;
  TimeManagement tm;
  tm.init(limits, WHITE, 0, 10, 10000, false);
  EXPECT_EQ(tm.availableNodes, big);
  EXPECT_EQ(limits.inc[WHITE], big);
  EXPECT_GE(tm.optimum(), 0);
}

TEST(TimeAllotment, NodesAsTimeBudgetLastsTheGame) {
  Search::LimitsType limits;
  limits.time[WHITE] = 10000;
  limits.time[BLACK] = 10000;
  limits.inc[WHITE] = 100;
  TimeManagement tm;
  tm.init(limits, WHITE, 0, 10, 600, false);
  EXPECT_EQ(tm.availableNodes, 6000000);
  EXPECT_EQ(limits.time[WHITE], 6000000);
  EXPECT_EQ(limits.inc[WHITE], 60000);
  EXPECT_EQ(limits.npmsec, 600);
  // The opponent's clock is left alone.
  EXPECT_EQ(limits.time[BLACK], 10000);

  // After a search of 100000 nodes the budget shrinks by the surplus over the
  // increment, and the next search starts from it whatever its clock says.
  tm.update_available_nodes(limits, WHITE, 100000);
  EXPECT_EQ(tm.availableNodes, 6000000 + 60000 - 100000);

  Search::LimitsType next;
  next.time[WHITE] = 1;
  tm.init(next, WHITE, 2, 10, 600, false);
  EXPECT_EQ(next.time[WHITE], 5960000);
}

// The clock check needs a main thread; these tests drive check_time directly.
class ClockCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Threads.set(1);
    mt = Threads.main();
    Threads.stop = false;
    Search::Limits = Search::LimitsType();
  }
  void TearDown() override {
    Search::Limits = Search::LimitsType();
    Threads.set(0);
  }

  static TimePoint now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Calls check_time n times and reports after which call the stop flag rose (0: never).
  int calls_until_stop(int n) {
    for (int i = 1; i <= n; ++i) {
      mt->check_time();
      if (Threads.stop) return i;
    }
    return 0;
  }

  MainThread* mt = nullptr;
};

TEST_F(ClockCheck, NodeLimitIsCheckedEveryLimitOver1024Calls) {
  Search::Limits.nodes = 5000;
  mt->nodes = 5000;
  mt->callsCnt = 0;  // as after a clear: the first call checks
  EXPECT_EQ(calls_until_stop(1), 1);

  Threads.stop = false;
  EXPECT_EQ(mt->callsCnt, 4);  // 5000 / 1024
  EXPECT_EQ(calls_until_stop(10), 4);

  Threads.stop = false;
  mt->nodes = 4999;
  EXPECT_EQ(calls_until_stop(12), 0);
}

TEST_F(ClockCheck, SmallNodeLimitChecksEveryCall) {
  Search::Limits.nodes = 1000;
  mt->callsCnt = 0;
  mt->nodes = 0;
  EXPECT_EQ(calls_until_stop(5), 0);
  EXPECT_EQ(mt->callsCnt, 0);
  mt->nodes = 1000;
  EXPECT_EQ(calls_until_stop(1), 1);
}

TEST_F(ClockCheck, WithoutNodeLimitTheClockIsReadEvery1024Calls) {
  Search::Limits.movetime = 1000;
  Search::Limits.startTime = now_ms() - 5000;  // long overdue
  Time.init(Search::Limits, WHITE, 0, 10, 0, false);
  mt->callsCnt = 3;  // carried over from an earlier search
  EXPECT_EQ(calls_until_stop(3000), 3);
  Threads.stop = false;
  EXPECT_EQ(calls_until_stop(3000), 1024);
}

TEST_F(ClockCheck, MovetimeStopsOnlyOnceReached) {
  Search::Limits.movetime = 100000;
  Search::Limits.startTime = now_ms();
  Time.init(Search::Limits, WHITE, 0, 10, 0, false);
  mt->callsCnt = 0;
  EXPECT_EQ(calls_until_stop(1), 0);
}

TEST_F(ClockCheck, MaximumTimeAndPonder) {
  // No time left: the maximum is -moveOverhead, so the first check stops.
  Search::Limits.time[WHITE] = 0;
  Search::Limits.time[BLACK] = 60000;
  Search::Limits.startTime = now_ms();
  Time.init(Search::Limits, WHITE, 0, 10, 0, false);
  mt->callsCnt = 0;

  mt->ponder = true;  // a ponder search never stops by itself
  EXPECT_EQ(calls_until_stop(1), 0);
  mt->ponder = false;  // "ponderhit"
  mt->callsCnt = 0;
  EXPECT_EQ(calls_until_stop(1), 1);

  // Plenty of time, but the driver asked to stop at ponderhit.
  Threads.stop = false;
  Search::Limits.time[WHITE] = 60000;
  Time.init(Search::Limits, WHITE, 0, 10, 0, false);
  mt->callsCnt = 0;
  EXPECT_EQ(calls_until_stop(1), 0);
  mt->stopOnPonderhit = true;
  mt->callsCnt = 0;
  EXPECT_EQ(calls_until_stop(1), 1);
}

TEST_F(ClockCheck, NodesAsTimeMeasuresElapsedInNodes) {
  Search::Limits.time[WHITE] = 10000;
  Search::Limits.time[BLACK] = 10000;
  Time.availableNodes = 0;
  Time.init(Search::Limits, WHITE, 0, 10, 600, false);
  EXPECT_EQ(Search::Limits.npmsec, 600);
  mt->nodes = 4321;
  EXPECT_EQ(Time.elapsed(), 4321);
  Time.availableNodes = 0;
}

}  // namespace
