/*
 * Runs a child program with pipes on its three standard streams and talks to it in lines of text,
 * with time limits. spawn() ends any earlier child, then resets the buffers. Waiting for output
 * also takes in the child's error text, so that a full pipe does not block it. pid carries the
 * life cycle: positive for a started child, negated by terminate() once it is gone. reaped tells
 * that the exit status has been collected, after which no signal is sent to that number.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop_signal.h"

extern char** environ;

namespace Torvane::Match {

namespace {

constexpr int WriteTimeoutMs = 2000;

// A deadline well past gives 0, and a far one is capped at 1 << 30 so that the result fits an int.
// poll may thus return early, and callers check the clock again.
int ms_until(TimePoint deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  // Round up so that a deadline a fraction of a millisecond away still waits.
  return left < 0 ? 0 : int(std::min<long long>(left + 1, 1 << 30));
}

}  // namespace

// Quotes as a shell does, but expands nothing. The text a'b c'd gives the single word "ab cd", as
// a quoted part joins what surrounds it. On failure words may hold those split so far.
bool split_command(const std::string& command, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
  // Kept apart from word being empty, so that a pair of quotes with nothing inside still yields an
  // empty argument.
  bool inWord = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const std::size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) {
        error = "unterminated ' in command: " + command;
        return false;
      }
      word.append(command, i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < command.size() && command[j] != '"'; ++j) {
        if (command[j] == '\\' && j + 1 < command.size() && std::strchr("\"\\$`", command[j + 1]))
          ++j;
        word += command[j];
      }
      if (j >= command.size()) {
        error = "unterminated \" in command: " + command;
        return false;
      }
      i = j;
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 >= command.size()) {
        error = "trailing backslash in command: " + command;
        return false;
      }
      word += command[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  if (words.empty()) {
    error = "empty command";
    return false;
  }
  return true;
}

ChildProcess::~ChildProcess() { terminate(0); }

// On failure the descriptors opened here are closed again and the members keep the state
// terminate() left.
bool ChildProcess::spawn(const std::vector<std::string>& argv, const std::string& dir, std::string& error) {
  terminate(0);
  if (argv.empty()) {
    error = "empty command";
    return false;
  }
  int in[2], out[2], err[2];
  if (pipe(in) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe(out) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(in[0]), close(in[1]);
    return false;
  }
  if (pipe(err) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return false;
  }
  // Our ends must not leak into this or any later child.
  for (int fd : {in[1], out[0], err[0]})
    fcntl(fd, F_SETFD, FD_CLOEXEC);

  // The actions run in the child in the order added, so the originals are closed only after they
  // have been copied to 0, 1 and 2.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  for (int fd : {in[0], out[1], err[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  if (!dir.empty())
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

  // A group of its own: Ctrl-C in the terminal reaches only us (we stop the
  // engines ourselves, after the summary), and killing the group also ends
  // whatever a wrapper script started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  // A signal mask and ignored signals pass through exec, so the child is given an empty mask and
  // default handling of these three.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t child = -1;
  const int rc = posix_spawnp(&child, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Our copies of the child's ends must go: while we held out[1] open, the read end would never
  // report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // posix_spawnp returns its error number, so strerror gets rc and not errno.
  if (rc != 0) {
    close(in[1]), close(out[0]), close(err[0]);
    error = "cannot start '" + argv[0] + "'" + (dir.empty() ? "" : " in '" + dir + "'") + ": " + std::strerror(rc);
    return false;
  }
  pid = child;
  toChild = in[1];
  fromChild = out[0];
  errFromChild = err[0];
  // fromChild stays blocking; it is read only after poll has reported it.
  fcntl(errFromChild, F_SETFL, O_NONBLOCK);
  fcntl(toChild, F_SETFL, O_NONBLOCK);
  outClosed = false;
  reaped = false;
  status = 0;
  outBuf.clear();
  outStart = 0;
  errTail.clear();
  return true;
}

// False can mean that part of the text was sent. The deadline is looked at only when the pipe is
// full.
bool ChildProcess::write_text(const std::string& text) {
  if (toChild < 0) return false;
  const char* p = text.data();
  std::size_t left = text.size();
  // Non-blocking with a time limit: a child that stopped reading, with its pipe
  // full, must not hang the tool.
  const TimePoint deadline = SteadyClock::now() + std::chrono::milliseconds(WriteTimeoutMs);
  while (left) {
    const ssize_t n = write(toChild, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fd = {toChild, POLLOUT, 0};
      if (SteadyClock::now() >= deadline) return false;
      poll(&fd, 1, ms_until(deadline));
      continue;
    }
    if (n <= 0) return false;
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

// Complete lines already buffered are returned first, even after a close or a stop request. when
// gets the time of the last read, which lines that arrived together share. Text without a closing
// newline is not returned.
ReadStatus ChildProcess::read_line(std::string& line, TimePoint deadline, TimePoint* when) {
  for (;;) {
    const std::size_t nl = outBuf.find('\n', outStart);
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > outStart && outBuf[end - 1] == '\r') --end;
      line.assign(outBuf, outStart, end - outStart);
      outStart = nl + 1;
      // Compact now and then rather than erasing after every line.
      if (outStart == outBuf.size())
        outBuf.clear(), outStart = 0;
      else if (outStart > 4096)
        outBuf.erase(0, outStart), outStart = 0;
      if (when) *when = lastRead;
      return ReadStatus::Line;
    }
    if (outClosed || fromChild < 0) return ReadStatus::Closed;
    if (stop_requested()) return ReadStatus::Stopped;

    // poll skips a negative descriptor, so the entry of an already closed stderr is ignored.
    pollfd fds[3] = {{fromChild, POLLIN, 0}, {errFromChild, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    const nfds_t count = stop_fd() >= 0 ? 3 : 2;
    const int timeout = ms_until(deadline);
    const int r = poll(fds, count, timeout);
    if (r < 0 && errno != EINTR) return ReadStatus::Closed;
    if (r <= 0) {
      if (SteadyClock::now() >= deadline) return ReadStatus::Timeout;
      continue;
    }
    if (fds[1].revents) drain_stderr();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      const ssize_t n = read(fromChild, buf, sizeof buf);
      lastRead = SteadyClock::now();
      if (n > 0)
        outBuf.append(buf, std::size_t(n));
      else if (n == 0 || errno != EINTR)
        outClosed = true;
    }
  }
}

// Needs a non-blocking descriptor: the loop ends when read finds nothing more. Only the last
// errLimit bytes are kept.
void ChildProcess::drain_stderr() {
  if (errFromChild < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(errFromChild, buf, sizeof buf);
    if (n > 0) {
      errTail.append(buf, std::size_t(n));
      if (errTail.size() > errLimit) errTail.erase(0, errTail.size() - errLimit);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      // End of file: stop polling it.
      close(errFromChild);
      errFromChild = -1;
    }
    return;
  }
}

bool ChildProcess::exited() {
  if (pid <= 0) return true;
  if (reaped) return true;
  // Look without reaping: the group is killed before the pid can be reused.
  siginfo_t info = {};
  // With WNOHANG the call also returns 0 when nothing has exited, leaving si_pid at 0, hence the
  // comparison.
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
  return false;
}

void ChildProcess::close_input() {
  if (toChild >= 0) close(toChild), toChild = -1;
}

bool ChildProcess::send_signal(int sig) { return pid > 0 && !reaped && kill(pid, sig) == 0; }

// Keeps emptying both output pipes, since a child blocked on a full one could not exit. What it
// prints stays in outBuf for read_line().
bool ChildProcess::wait_exit(TimePoint deadline) {
  if (pid <= 0) return reaped;
  for (;;) {
    drain_stderr();
    if (fromChild >= 0 && !outClosed) {
      pollfd fd = {fromChild, POLLIN, 0};
      if (poll(&fd, 1, 0) > 0) {
        char buf[16384];
        const ssize_t n = read(fromChild, buf, sizeof buf);
        if (n > 0)
          outBuf.append(buf, std::size_t(n));
        else if (n == 0 || errno != EINTR)
          outClosed = true;
        continue;
      }
    }
    if (exited()) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      reaped = true;
      drain_stderr();
      return true;
    }
    if (SteadyClock::now() >= deadline) return false;
    usleep(2000);
  }
}

int ChildProcess::exit_status() const { return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// With a grace period the child is first asked to quit; the kill follows either way. If its input
// is already closed, the grace period is skipped. A repeated call returns at once, as pid is
// negative by then.
void ChildProcess::terminate(int graceMs) {
  if (pid <= 0) return;
  if (!reaped) {
    if (graceMs > 0 && toChild >= 0) {
      write_text("quit\n");
      const TimePoint deadline = SteadyClock::now() + std::chrono::milliseconds(graceMs);
      while (!exited() && SteadyClock::now() < deadline)
        usleep(1000);
    }
    // The whole group: a wrapper script's children go too. The leader is not
    // reaped yet, so the group id still names our processes.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    reaped = true;
  }
  drain_stderr();
  close_pipes();
  // pid stays set (for exit_description) but the process is gone.
  pid = -pid;
}

std::string ChildProcess::exit_description() const {
  if (!reaped) return "still running";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return std::string("killed by signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  return "ended";
}

// Goes through pointers so that each member becomes -1 and is not closed twice. outClosed makes
// read_line() report Closed once the buffered lines are used up.
void ChildProcess::close_pipes() {
  for (int* fd : {&toChild, &fromChild, &errFromChild})
    if (*fd >= 0) close(*fd), *fd = -1;
  outClosed = true;
}

}  // namespace Torvane::Match
