#pragma once

// One engine as the match sees it: a child process spoken to in UCI. It is
// started once per game slot (uci, options, isready), prepared for each game
// (ucinewgame, isready), asked for moves, and started afresh after a crash or
// a hang.

#include <string>

#include "engine_config.h"
#include "process.h"

namespace Torvane::Match {

// What one "go" gave back.
struct SearchReply {
  enum Kind { Move, Timeout, Exited, Stopped } kind = Stopped;
  std::string move;       // the bestmove text
  bool hasScore = false;
  bool mate = false;      // score is "mate N": value is N (moves, signed)
  int score = 0;          // centipawns from the mover's view, or the mate distance
  int depth = 0;
  TimePoint sent;         // when the write of "position ... go" started
  TimePoint written;      // when that write call returned
  TimePoint received;     // when the read that brought "bestmove" returned
  double elapsed_ms() const { return std::chrono::duration<double, std::milli>(received - sent).count(); }
};

class UciEngine {
 public:
  // startMs bounds the start-up handshake (a network to load, a large hash to
  // allocate); hangMs every later wait for "readyok" or a move beyond the limit.
  UciEngine(const EngineConfig& cfg, int startTimeoutMs, int hangTimeoutMs)
      : config(cfg), startMs(startTimeoutMs), hangMs(hangTimeoutMs) {}

  const EngineConfig& cfg() const { return config; }
  const std::string& name() const { return config.name; }

  // Spawns the engine and runs the handshake. False with a reason (the engine
  // is then stopped).
  bool start(std::string& error);

  // ucinewgame + isready; restarts the engine first when it is not running.
  // False with a reason when the engine did not become ready.
  bool new_game(std::string& error, bool& restartFailed);

  bool alive() const { return process.running(); }

  // Writes `commands` (position and go lines, each ending in a newline) and waits
  // up to waitMs after the write for "bestmove". Info lines on the way give the score.
  SearchReply search(const std::string& commands, double waitMs);

  // After a late or missing answer: "stop", then a short wait for the
  // outstanding bestmove; an engine that stays silent is killed.
  void abandon_search();

  // Sends "quit", then kills what is left.
  void quit() { process.terminate(300); }

  // Kills the engine, for example after it broke the protocol.
  void kill() { process.kill_now(); }

  std::string exit_description() const { return process.exit_description(); }
  std::string error_tail() const { return process.error_tail(); }

  int restarts() const { return restartCount; }

 private:
  // Reads until a line starting with `token` (uciok, readyok); false on timeout
  // or end of output, with a reason.
  bool wait_for(const char* token, int timeoutMs, std::string& error, std::vector<std::string>* lines = nullptr);

  EngineConfig config;
  int startMs, hangMs;
  ChildProcess process;
  std::string line;
  int startCount = 0;
  int restartCount = 0;
};

// Reads the fields of one "info" line that the match uses. Leaves the outputs
// alone when the line has no score (or is not about the first PV).
void parse_info(const std::string& line, bool& hasScore, bool& mate, int& score, int& depth);

}  // namespace Torvane::Match
