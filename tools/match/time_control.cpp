/*
 * Converts time-control text to whole milliseconds and back, and keeps the per-move books of a
 * clock. Parsing cuts the text at the slash and the plus sign; the PGN writer rebuilds it from the
 * same fields. Those fields then drive the clock's refills.
 */
#include "time_control.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "util/parse.h"

namespace Torvane::Match {

namespace {

// Seconds with up to three decimals, written back without trailing zeros.
std::string seconds_text(long long ms) {
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03lld", ms % 1000);
    // For 10050 ms the fraction is ".050", cut to ".05". The remainder is not zero here, so the
    // loop meets another digit before it reaches the dot.
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s;
}

bool parse_seconds(const std::string& text, long long& ms) {
  double v;
  if (text.empty() || text[0] == '-' || !parse_number(text, 0, 1e7, v)) return false;
  ms = std::llround(v * 1000);
  return true;
}

}  // namespace

std::string TimeControl::pgn() const {
  std::string s;
  if (moves) s = std::to_string(moves) + "/";
  s += seconds_text(baseMs);
  if (incMs || !moves) s += "+" + seconds_text(incMs);
  return s;
}

bool parse_time_control(const std::string& text, TimeControl& tc, std::string& error) {
  tc = TimeControl{};
  std::string rest = text;
  const std::size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    const std::string m = rest.substr(0, slash);
    int v;
    if (!parse_int(m, 1, 1000, v)) {
      error = "bad moves count in time control '" + text + "'";
      return false;
    }
    tc.moves = v;
    rest = rest.substr(slash + 1);
  }
  const std::size_t plus = rest.find('+');
  const std::string base = rest.substr(0, plus);
  const std::string inc = plus == std::string::npos ? "0" : rest.substr(plus + 1);
  if (!parse_seconds(base, tc.baseMs) || !parse_seconds(inc, tc.incMs)) {
    error = "bad time control '" + text + "' (want base+inc in seconds, e.g. 10+0.1, or moves/base+inc)";
    return false;
  }
  // Checked after rounding: "0.0004" is 0.4 ms, which becomes 0.
  if (!tc.enabled()) {
    error = "time control '" + text + "' gives no time at all";
    return false;
  }
  return true;
}

// When the flag falls, the negative time stays and neither increment nor move count is applied.
// With 30 ms left, a 50 ms move inside a 100 ms margin leaves -20 before the increment.
bool GameClock::charge(double elapsedMs, double marginMs) {
  leftMs -= elapsedMs;
  if (leftMs < -marginMs) return false;
  // An overrun inside the margin is carried, not forgiven: the margin is one
  // allowance for the whole game, so an engine cannot live on it.
  leftMs += double(tc.incMs);
  ++movesDone;
  // Unused time carries over: in 40/60, move 40 adds 60000 ms to what is left.
  if (tc.moves && movesDone % tc.moves == 0) leftMs += double(tc.baseMs);
  return true;
}

}  // namespace Torvane::Match
