#pragma once

// A child process behind three pipes (its standard input, output and error),
// spawned without a shell in a process group of its own. Reads are line based
// and always bounded by a deadline; a stop request wakes them at once.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace Torvane::Match {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Splits a command line into words as a POSIX shell would, without running one:
// blanks separate words, '...' is literal, "..." keeps blanks and honours \" \\ \$ \`,
// and a backslash outside quotes escapes the next character. False (with a reason)
// on an unterminated quote or a trailing backslash.
bool split_command(const std::string& command, std::vector<std::string>& words, std::string& error);

enum class ReadStatus { Line, Timeout, Closed, Stopped };

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (looked up in PATH when it has no '/') in directory dir (empty:
  // ours). False with a reason when the program cannot be started.
  bool spawn(const std::vector<std::string>& argv, const std::string& dir, std::string& error);

  bool running() const { return pid > 0; }

  // Writes the whole text; false when the child no longer reads its input.
  bool write_text(const std::string& text);

  // The next output line (without its newline). `when` is the moment the read
  // that completed the line returned. Lines already buffered are handed out
  // even after a stop request.
  ReadStatus read_line(std::string& line, TimePoint deadline, TimePoint* when = nullptr);

  // Sends "quit" and gives the child graceMs to exit, then kills its whole process
  // group and reaps it. Safe to call more than once.
  void terminate(int graceMs);

  // Kills the process group at once and reaps the child.
  void kill_now() { terminate(0); }

  // How the child ended ("exited with status 1", "killed by signal 11"), once it
  // has been reaped; otherwise "still running".
  std::string exit_description() const;

  // Has the child ended (reaps it when it has)?
  bool exited();

  // Closes the child's standard input: the end of its input.
  void close_input();
  // Sends a signal to the child alone; false once it is gone.
  bool send_signal(int sig);
  // Waits for the child to end by itself, reading its output meanwhile so that
  // it never blocks on a full pipe, and reaps it. False when it has not ended
  // by the deadline (it is then still running).
  bool wait_exit(TimePoint deadline);
  // The exit status of a child that exited, once reaped; -1 otherwise (still
  // running, or ended by a signal).
  int exit_status() const;

  // The last part of what the child wrote to standard error; with
  // keep_all_errors() before spawn(), all of it. read_errors() first takes in
  // what the pipe holds now.
  const std::string& error_tail() const { return errTail; }
  const std::string& read_errors() {
    drain_stderr();
    return errTail;
  }
  void keep_all_errors() { errLimit = std::string::npos; }

 private:
  void drain_stderr();
  void close_pipes();

  pid_t pid = -1;
  int toChild = -1, fromChild = -1, errFromChild = -1;
  bool outClosed = false;
  bool reaped = false;
  int status = 0;
  std::string outBuf;
  std::size_t outStart = 0;
  TimePoint lastRead;
  std::string errTail;
  std::size_t errLimit = 2048;  // bytes of standard error kept
};

}  // namespace Torvane::Match
