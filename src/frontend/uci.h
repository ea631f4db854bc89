#pragma once

// The command loop: reads protocol commands one line at a time and runs their
// handlers, which the benchmark and the tests drive the same way.

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/position.h"
#include "search/search.h"

namespace Torvane {
namespace UCI {

extern const char* StartFEN;

// Reads commands from standard input until "quit" or the end of input, or runs
// those given on the command line (see command_line_commands) and returns.
void loop(int argc, char* argv[]);

// The commands of the program's arguments: the words joined into one command
// ("bench 16 1 13"), or, when any argument holds a blank, each argument a
// command of its own, in order ("genfens 8 seed 1 book None" "quit").
std::vector<std::string> command_line_commands(int argc, char* argv[]);

// Command handlers. Each takes the rest of the line after the command word; the
// benchmark drives them exactly as the loop does.
void setoption(std::istringstream& is);
void position(Position& pos, std::istringstream& is, StateListPtr& states);
void go(Position& pos, std::istringstream& is, StateListPtr& states);
void trace_eval(Position& pos);

// The limits of a "go" line (the part after "go"); sets ponderMode for "ponder".
// A limit named with 0 (or less) becomes a one-iteration search; perftZero, when
// given, tells whether "perft" was named with 0 (or less), which is no search.
Search::LimitsType parse_limits(const Position& pos, std::istream& is, bool& ponderMode,
                                bool* perftZero = nullptr);

// The command loop's state (the current position and the states behind it) with
// a way to run one command line at a time. The loop uses it for standard input;
// tests and the fuzzer feed it lines directly.
//
// "bench" runs on a thread of its own, so that the loop goes on reading while
// it runs: "isready" is answered, and any other line ("stop", "quit", a new
// command) first ends the whole benchmark, as a new "go" ends a running search.
class CommandLoop {
 public:
  CommandLoop();
  ~CommandLoop();

  // Executes one line. Returns false when the line was "quit".
  bool execute(const std::string& line);

  // Waits until a running benchmark has ended by itself.
  void wait_for_bench();

  // Whether the last "bench" had arguments it could not run.
  bool bench_failed() const { return benchFailed; }

  Position& current_position() { return pos; }

 private:
  // The position may name a search thread that a "Threads" change destroyed:
  // point it at the current main thread again, keeping its history.
  void rebind();

  void start_bench(std::istringstream& args);
  void stop_bench();

  Position pos;
  StateListPtr states;
  std::thread benchThread;
  std::atomic<bool> benchStop{false};
  std::atomic<bool> benchRunning{false};
  bool benchFailed = false;
};

}  // namespace UCI
}  // namespace Torvane
