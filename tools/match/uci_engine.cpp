/*
 * Drives one engine process through the UCI dialogue: start-up handshake, preparation for a game,
 * search, and recovery after a late answer. Commands go out as text, and replies come back line by
 * line into one shared buffer, read either by wait_for or by search, so only one exchange can be
 * under way at a time. A search that timed out leaves the engine thinking, and abandon_search has
 * to run before the next command. Most failures in the dialogue kill the process, and new_game
 * starts it again when it finds it not running.
 */
#include "uci_engine.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace Torvane::Match {

namespace {

// Words of a line without copying: next_word advances `pos` past one word.
bool next_word(const std::string& s, std::size_t& pos, const char*& word, std::size_t& len) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  if (pos >= s.size()) return false;
  const std::size_t start = pos;
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  // Points into s, so the word is valid only until s changes, and it has no terminating zero.
  word = s.data() + start;
  len = pos - start;
  return true;
}

bool is(const char* word, std::size_t len, const char* lit) {
  return std::strlen(lit) == len && std::memcmp(word, lit, len) == 0;
}

// strtol needs a terminated string, hence the copy, cut to 23 characters. A word that is not a
// number gives 0.
long to_long(const char* word, std::size_t len) {
  char buf[24];
  len = std::min(len, sizeof buf - 1);
  std::memcpy(buf, word, len);
  buf[len] = 0;
  return std::strtol(buf, nullptr, 10);
}

// The option name of an "option name N type ..." line.
std::string option_name(const std::string& l) {
  const std::size_t n = l.find(" name ");
  if (n == std::string::npos) return {};
  const std::size_t start = n + 6;
  // Option names may contain spaces, so the name runs up to " type ": "option name Move Overhead
  // type spin" gives "Move Overhead".
  const std::size_t t = l.find(" type ", start);
  std::string name = l.substr(start, t == std::string::npos ? std::string::npos : t - start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

void parse_info(const std::string& l, bool& hasScore, bool& mate, int& score, int& depth) {
  std::size_t pos = 0;
  const char* w;
  std::size_t len;
  if (!next_word(l, pos, w, len) || !is(w, len, "info")) return;
  // Values are gathered in locals and copied out at the end, so each early return leaves the
  // caller's earlier score untouched.
  int d = -1, value = 0;
  bool gotScore = false, isMate = false;
  while (next_word(l, pos, w, len)) {
    if (is(w, len, "string")) return;  // free text
    if (is(w, len, "multipv")) {
      // Lines for the second and later variations would otherwise replace the score of the best
      // one.
      if (next_word(l, pos, w, len) && to_long(w, len) != 1) return;
    } else if (is(w, len, "depth")) {
      if (next_word(l, pos, w, len)) d = int(to_long(w, len));
    } else if (is(w, len, "score")) {
      if (!next_word(l, pos, w, len)) break;
      const bool cp = is(w, len, "cp");
      // An unknown word after "score" is skipped, and the scan goes on with the next word.
      if (!cp && !is(w, len, "mate")) continue;
      if (!next_word(l, pos, w, len)) break;
      value = int(to_long(w, len));
      isMate = !cp;
      gotScore = true;
    }
  }
  if (!gotScore) return;
  hasScore = true;
  mate = isMate;
  score = value;
  // A line with a score but no depth keeps the depth of an earlier line.
  if (d >= 0) depth = d;
}

bool UciEngine::wait_for(const char* token, int timeoutMs, std::string& error, std::vector<std::string>* lines) {
  // One deadline covers the whole wait, so an engine that keeps printing other lines cannot extend
  // it.
  const TimePoint deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const std::size_t n = std::strlen(token);
  for (;;) {
    switch (process.read_line(line, deadline)) {
    case ReadStatus::Line:
      // The token must be a whole first word: "bestmove e2e4" matches "bestmove", "readyokay" does
      // not match "readyok".
      if (line.compare(0, n, token) == 0 && (line.size() == n || line[n] == ' ')) return true;
      // start passes a vector here to collect the option lines that come before "uciok".
      if (lines) lines->push_back(line);
      break;
    case ReadStatus::Timeout:
      error = "no \"" + std::string(token) + "\" within " + std::to_string(timeoutMs) + " ms";
      return false;
    case ReadStatus::Closed:
      process.kill_now();
      error = "the engine " + process.exit_description() + " before \"" + token + "\"";
      if (!process.error_tail().empty()) error += "; its last error output: " + process.error_tail();
      return false;
    case ReadStatus::Stopped:
      error = "stopped";
      return false;
    }
  }
}

bool UciEngine::start(std::string& error) {
  // The first start is not a restart. Later attempts count even when they fail.
  if (startCount++) ++restartCount;
  if (!process.spawn(config.argv, config.dir, error)) return false;

  std::vector<std::string> lines;
  if (!process.write_text("uci\n")) {
    // It is gone already (or closed its input): say how it ended.
    process.kill_now();
    error = "the engine " + process.exit_description() + " before \"uciok\"";
    if (!process.error_tail().empty()) error += "; its last error output: " + process.error_tail();
    return false;
  }
  if (!wait_for("uciok", startMs, error, &lines)) {
    process.kill_now();
    return false;
  }
  // A misspelt option would quietly void a whole match, so it is an error.
  std::string commands;
  // The commands are collected and sent only after each configured name was found, so an unknown
  // option stops the start before anything is set. Names are compared without regard to case.
  for (const auto& [name, value] : config.options) {
    bool known = false;
    for (const auto& l : lines)
      if (l.compare(0, 7, "option ") == 0 && strcasecmp(option_name(l).c_str(), name.c_str()) == 0) known = true;
    if (!known) {
      error = "the engine has no option \"" + name + "\"";
      process.kill_now();
      return false;
    }
    commands += "setoption name " + name + " value " + value + "\n";
  }
  commands += "isready\n";
  // "readyok" also confirms that the engine has worked through the setoption lines sent before
  // "isready".
  if (!process.write_text(commands) || !wait_for("readyok", startMs, error)) {
    process.kill_now();
    return false;
  }
  return true;
}

bool UciEngine::new_game(std::string& error, bool& restartFailed) {
  restartFailed = false;
  // restartFailed tells the caller that the engine could not be started again, as opposed to a
  // running engine that did not become ready.
  if (!process.running()) {
    if (!start(error)) {
      restartFailed = true;
      return false;
    }
  }
  if (!process.write_text("ucinewgame\nisready\n")) {
    process.kill_now();
    error = "the engine " + process.exit_description() + " before \"readyok\"";
    return false;
  }
  // A running engine gets hangMs here; the longer work of loading is bounded by startMs in start.
  if (!wait_for("readyok", hangMs, error)) {
    process.kill_now();
    return false;
  }
  return true;
}

SearchReply UciEngine::search(const std::string& commands, double waitMs) {
  SearchReply r;
  // The clock starts as the write starts: the write wakes the engine, which may
  // run (and think) before the write call returns to us.
  r.sent = SteadyClock::now();
  const bool ok = process.write_text(commands);
  r.written = SteadyClock::now();
  if (!ok) {
    r.received = r.written;
    process.kill_now();
    r.kind = SearchReply::Exited;
    return r;
  }
  // Counted from the start of the write, like elapsed_ms, so a slow write uses up part of waitMs.
  const TimePoint deadline =
      r.sent + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double, std::milli>(waitMs));
  for (;;) {
    const ReadStatus s = process.read_line(line, deadline, &r.received);
    if (s == ReadStatus::Line) {
      if (line.compare(0, 5, "info ") == 0) {
        // Each line with a score overwrites the one before, so the reply ends with the last score
        // reported before the move.
        parse_info(line, r.hasScore, r.mate, r.score, r.depth);
      } else if (line.compare(0, 9, "bestmove ") == 0) {
        std::size_t pos = 9;
        const char* w;
        std::size_t len;
        // Takes the first word only and so drops a "ponder" move. If no word follows, r.move stays
        // empty and the kind is still Move.
        if (next_word(line, pos, w, len)) r.move.assign(w, len);
        r.kind = SearchReply::Move;
        return r;
      }
      continue;
    }
    // No line ended the wait, so the time is taken here for elapsed_ms.
    r.received = SteadyClock::now();
    if (s == ReadStatus::Closed) {
      process.kill_now();
      // Only a closed output kills the process here. After Timeout or Stopped it is left running
      // with its bestmove still to come.
      r.kind = SearchReply::Exited;
    } else
      r.kind = s == ReadStatus::Timeout ? SearchReply::Timeout : SearchReply::Stopped;
    return r;
  }
}

void UciEngine::abandon_search() {
  if (!process.running()) return;
  std::string error;
  // The outstanding bestmove has to be read away, or the next search would take it for its own
  // answer. The wait is at most one second, even with a larger hangMs.
  if (!process.write_text("stop\n") || !wait_for("bestmove", std::min(hangMs, 1000), error)) process.kill_now();
}

}  // namespace Torvane::Match
