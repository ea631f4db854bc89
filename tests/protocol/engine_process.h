#pragma once

// Drives the built engine as a GUI does: a child process whose standard input
// and output (and error) are pipes, the match tool's (tools/match/process.h).
// Reads are line based with a time limit, so a hanging engine fails a test
// instead of blocking it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace velmora_test {

// Sanitized engines run several times slower; tests widen their time limits.
#ifdef VELMORA_SANITIZED
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// A path under the test folder that no other test process uses at the same
// time (two checkouts, or two builds of one, may run their tests at once).
inline std::string unique_temp_path(const std::string& stem, const std::string& suffix = "") {
  return ::testing::TempDir() + stem + std::to_string(getpid()) + suffix;
}

class EngineProcess {
 public:
  explicit EngineProcess(const std::vector<std::string>& args = {},
                         const std::string& engine = VELMORA_ENGINE) {
    std::vector<std::string> argv{engine};
    argv.insert(argv.end(), args.begin(), args.end());
    child.keep_all_errors();
    std::string error;
    ok = child.spawn(argv, "", error);
    // A child that has died must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
  }

  ~EngineProcess() { child.kill_now(); }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const { return ok; }

  // Sends a signal to the process (a test of how it stops on SIGINT, say).
  bool send_signal(int sig) { return child.send_signal(sig); }

  // Sends one line (a newline is appended).
  bool send(const std::string& line) { return child.write_text(line + "\n"); }

  // Closes the engine's standard input (end of input).
  void close_input() { child.close_input(); }

  // Reads output lines until one matches `pattern` (std::regex_search). Every line
  // read, the matching one last, is appended to `lines` when given. False on
  // timeout or end of output.
  bool read_until(const std::string& pattern, std::vector<std::string>* lines = nullptr,
                  int timeoutMs = 20000) {
    std::regex re(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (child.read_line(line, deadline) == Torvane::Match::ReadStatus::Line) {
      if (lines)
        lines->push_back(line);
      all.push_back(line);
      if (std::regex_search(line, re))
        return true;
    }
    return false;
  }

  // Collects every line until the engine closes its output (or the time is up).
  std::vector<std::string> read_all(int timeoutMs = 20000) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (child.read_line(line, deadline) == Torvane::Match::ReadStatus::Line) {
      lines.push_back(line);
      all.push_back(line);
    }
    return lines;
  }

  // Waits for the process to end; returns its exit status, or -1 when it did not
  // end in time (it is then killed) or ended by a signal.
  int wait_exit(int timeoutMs = 20000) {
    if (!ok)
      return -1;
    if (!child.wait_exit(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))) {
      child.kill_now();
      return -1;
    }
    return child.exit_status();
  }

  // Everything the engine wrote to standard error so far.
  const std::string& error_output() { return child.read_errors(); }

  // Every output line read so far, for failure messages.
  std::string transcript(std::size_t lastLines = 40) const {
    std::string s;
    std::size_t from = all.size() > lastLines ? all.size() - lastLines : 0;
    for (std::size_t i = from; i < all.size(); ++i)
      s += all[i] + "\n";
    return s;
  }

 private:
  Torvane::Match::ChildProcess child;
  bool ok = false;
  std::vector<std::string> all;
};

}  // namespace velmora_test
