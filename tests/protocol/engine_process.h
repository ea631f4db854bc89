#pragma once

// Drives the built engine as a GUI does: a child process whose standard input
// and output (and error) are pipes. Reads are line based with a time limit, so a
// hanging engine fails a test instead of blocking it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace velmora_test {

// Sanitized engines run several times slower; tests widen their time limits.
#ifdef VELMORA_SANITIZED
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

class EngineProcess {
 public:
  explicit EngineProcess(const std::vector<std::string>& args = {},
                         const std::string& engine = VELMORA_ENGINE) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
      return;
    // Our ends must not leak into the child.
    for (int fd : {in[1], out[0], err[0]})
      fcntl(fd, F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);

    std::vector<std::string> argStore{engine};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);

    if (posix_spawn(&pid, engine.c_str(), &fa, nullptr, argv.data(), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&fa);

    close(in[0]);
    close(out[1]);
    close(err[1]);
    toChild = in[1];
    fromChild = out[0];
    errFromChild = err[0];
    // A child that has died must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
  }

  ~EngineProcess() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
    for (int fd : {toChild, fromChild, errFromChild})
      if (fd >= 0)
        close(fd);
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const { return pid > 0; }

  // Sends a signal to the process (a test of how it stops on SIGINT, say).
  bool send_signal(int sig) { return pid > 0 && !exited && kill(pid, sig) == 0; }

  // Sends one line (a newline is appended).
  bool send(const std::string& line) {
    if (toChild < 0)
      return false;
    std::string s = line + "\n";
    const char* p = s.data();
    std::size_t left = s.size();
    while (left) {
      ssize_t n = write(toChild, p, left);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      p += n;
      left -= std::size_t(n);
    }
    return true;
  }

  // Closes the engine's standard input (end of input).
  void close_input() {
    if (toChild >= 0)
      close(toChild);
    toChild = -1;
  }

  // Reads output lines until one matches `pattern` (std::regex_search). Every line
  // read, the matching one last, is appended to `lines` when given. False on
  // timeout or end of output.
  bool read_until(const std::string& pattern, std::vector<std::string>* lines = nullptr,
                  int timeoutMs = 20000) {
    std::regex re(pattern);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (next_line(line, deadline)) {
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (next_line(line, deadline)) {
      lines.push_back(line);
      all.push_back(line);
    }
    return lines;
  }

  // Waits for the process to end; returns its exit status, or -1 when it did not
  // end in time (it is then killed) or ended by a signal.
  int wait_exit(int timeoutMs = 20000) {
    if (pid <= 0)
      return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      drain_stderr(0);
      drain_stdout();
      int status;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        drain_stderr(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        exited = true;
        return -1;
      }
      usleep(2000);
    }
  }

  // Everything the engine wrote to standard error so far.
  const std::string& error_output() {
    drain_stderr(0);
    return errText;
  }

  // Every output line read so far, for failure messages.
  std::string transcript(std::size_t lastLines = 40) const {
    std::string s;
    std::size_t from = all.size() > lastLines ? all.size() - lastLines : 0;
    for (std::size_t i = from; i < all.size(); ++i)
      s += all[i] + "\n";
    return s;
  }

 private:
  bool next_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      std::size_t nl = outBuf.find('\n');
      if (nl != std::string::npos) {
        line = outBuf.substr(0, nl);
        outBuf.erase(0, nl + 1);
        return true;
      }
      if (outClosed)
        return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0)
        return false;

      pollfd fds[2] = {{fromChild, POLLIN, 0}, {errFromChild, POLLIN, 0}};
      int r = poll(fds, errClosed ? 1 : 2, int(left));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        continue;
      if (!errClosed && (fds[1].revents & (POLLIN | POLLHUP)))
        drain_stderr(0);
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        char buf[65536];
        ssize_t n = read(fromChild, buf, sizeof buf);
        if (n > 0)
          outBuf.append(buf, std::size_t(n));
        else if (n == 0 || errno != EINTR)
          outClosed = true;
      }
    }
  }

  // Appends whatever the pipe has (waiting up to timeoutMs for the first bytes)
  // until it would block or reaches end of file.
  static void drain(int pipeFd, std::string& into, bool& closed, int timeoutMs) {
    while (!closed) {
      pollfd fd = {pipeFd, POLLIN, 0};
      if (poll(&fd, 1, timeoutMs) <= 0 || !(fd.revents & (POLLIN | POLLHUP)))
        return;
      char buf[65536];
      ssize_t n = read(pipeFd, buf, sizeof buf);
      if (n > 0)
        into.append(buf, std::size_t(n));
      else if (n == 0 || errno != EINTR)
        closed = true;
    }
  }

  void drain_stdout() { drain(fromChild, outBuf, outClosed, 0); }

  // Stderr is drained whenever output is awaited, so a chatty engine (bench)
  // never blocks on a full pipe.
  void drain_stderr(int timeoutMs) { drain(errFromChild, errText, errClosed, timeoutMs); }

  pid_t pid = -1;
  bool exited = false;
  int toChild = -1, fromChild = -1, errFromChild = -1;
  bool outClosed = false, errClosed = false;
  std::string outBuf, errText;
  std::vector<std::string> all;
};

}  // namespace velmora_test
