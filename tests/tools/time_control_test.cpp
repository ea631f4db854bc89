// Time-control text and the clock's bookkeeping: increments, periods, the
// margin and the moment the flag falls.

#include <gtest/gtest.h>

#include "time_control.h"

using namespace Torvane::Match;

TEST(TimeControl, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    long long base, inc;
    int moves;
    const char* pgn;
  } good[] = {
      {"10+0.1", 10000, 100, 0, "10+0.1"},
      {"1+0.01", 1000, 10, 0, "1+0.01"},
      {"60", 60000, 0, 0, "60+0"},
      {"0.5+0.005", 500, 5, 0, "0.5+0.005"},
      {"40/60+0", 60000, 0, 40, "40/60"},
      {"40/60+0.5", 60000, 500, 40, "40/60+0.5"},
      {"0+1", 0, 1000, 0, "0+1"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    TimeControl tc;
    std::string error;
    ASSERT_TRUE(parse_time_control(c.text, tc, error)) << error;
    EXPECT_EQ(tc.baseMs, c.base);
    EXPECT_EQ(tc.incMs, c.inc);
    EXPECT_EQ(tc.moves, c.moves);
    EXPECT_EQ(tc.pgn(), c.pgn);
  }
  for (const char* bad : {"", "abc", "10+", "+1", "-1+0", "0+0", "/10", "0/10+1", "10+0.1x", "x/10"}) {
    TimeControl tc;
    std::string error;
    EXPECT_FALSE(parse_time_control(bad, tc, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(TimeControl, ClockChargesAddsAndFlags) {
  TimeControl tc;
  tc.baseMs = 1000, tc.incMs = 10;
  GameClock clock(tc);
  EXPECT_EQ(clock.time_left_ms(), 1000);
  EXPECT_TRUE(clock.charge(400.5, 0));
  EXPECT_DOUBLE_EQ(clock.remaining_ms(), 609.5);  // 1000 - 400.5 + 10
  EXPECT_TRUE(clock.charge(609.5, 0));            // exactly to zero is still in time
  EXPECT_DOUBLE_EQ(clock.remaining_ms(), 10);
  EXPECT_FALSE(clock.charge(10.01, 0));           // past zero with no margin

  // A margin lets the clock go that far below zero; the overrun is carried, so
  // the margin cannot be used up more than once in total.
  GameClock lenient(tc);
  EXPECT_TRUE(lenient.charge(1005, 10));
  EXPECT_DOUBLE_EQ(lenient.remaining_ms(), 5);  // -5 + 10
  EXPECT_TRUE(lenient.charge(14, 10));          // 5 - 14 = -9, inside the margin
  EXPECT_DOUBLE_EQ(lenient.remaining_ms(), 1);
  EXPECT_FALSE(lenient.charge(11.5, 10));       // 1 - 11.5 = -10.5
  EXPECT_FALSE(GameClock(tc).charge(1010.5, 10));
}

TEST(TimeControl, MovesPerPeriod) {
  TimeControl tc;
  tc.moves = 2, tc.baseMs = 100;
  GameClock clock(tc);
  EXPECT_EQ(clock.moves_to_go(), 2);
  EXPECT_TRUE(clock.charge(30, 0));
  EXPECT_EQ(clock.moves_to_go(), 1);
  EXPECT_TRUE(clock.charge(30, 0));  // the period ends: a new 100 ms on top of the 40 left
  EXPECT_EQ(clock.moves_to_go(), 2);
  EXPECT_DOUBLE_EQ(clock.remaining_ms(), 140);
  // Sub-millisecond time left is sent as 1: "wtime 0" means something else to some engines.
  TimeControl fast;
  fast.baseMs = 1;
  GameClock tiny(fast);
  EXPECT_TRUE(tiny.charge(0.9, 0));
  EXPECT_EQ(tiny.time_left_ms(), 1);
}
