#pragma once

// Time controls ("10+0.1", "1+0.01", "40/60+0.5": moves/seconds+increment) and
// the clock one engine plays on.

#include <string>

namespace Torvane::Match {

struct TimeControl {
  long long baseMs = 0;  // 0 with incMs 0: no clock
  long long incMs = 0;
  int moves = 0;         // moves per period; 0 for the whole game

  bool enabled() const { return baseMs > 0 || incMs > 0; }

  // PGN TimeControl text: "10+0.1", "40/60", "40/60+0.5".
  std::string pgn() const;
};

// Parses "base+inc" or "moves/base+inc" (seconds, decimals allowed; "+inc"
// optional). False, with a reason, on anything else.
bool parse_time_control(const std::string& text, TimeControl& tc, std::string& error);

// The time one side has left. The engine's think time, measured by the tool, is
// taken off after each move; the increment is added after it.
class GameClock {
 public:
  explicit GameClock(const TimeControl& t = {}) : tc(t), leftMs(double(t.baseMs)) {}

  // Milliseconds left now, for "wtime"/"btime" (never below 1: some engines take
  // 0 as "no limit").
  long long time_left_ms() const { return leftMs < 1 ? 1 : (long long)leftMs; }
  double remaining_ms() const { return leftMs; }
  long long increment_ms() const { return tc.incMs; }
  // Moves until the next period, for "movestogo"; 0 when the period is the whole game.
  int moves_to_go() const { return tc.moves ? tc.moves - movesDone % tc.moves : 0; }

  // Charges a move that took `elapsedMs`. False when the flag fell, that is the
  // time went more than `marginMs` below zero.
  bool charge(double elapsedMs, double marginMs);

 private:
  TimeControl tc;
  double leftMs;
  int movesDone = 0;
};

}  // namespace Torvane::Match
