#include "stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace Torvane::Match {

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<int> stopSig{0};
int wakeRead = -1, wakeWrite = -1;

void on_signal(int sig) {
  stopSig.store(sig);
  request_stop();
}

}  // namespace

void install_stop_handlers() {
  if (wakeRead < 0) {
    int fds[2];
    if (pipe(fds) == 0) {
      for (int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, O_NONBLOCK);
      }
      wakeRead = fds[0];
      wakeWrite = fds[1];
    }
  }
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A dead engine must show up as a failed write, not end the tool.
  signal(SIGPIPE, SIG_IGN);
}

void request_stop() {
  // Only async-signal-safe calls here: an atomic store and write().
  if (!stopFlag.exchange(true) && wakeWrite >= 0) {
    const char byte = 1;
    ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
  }
}

bool stop_requested() { return stopFlag.load(std::memory_order_relaxed); }

int stop_signal() { return stopSig.load(); }

int stop_fd() { return wakeRead; }

}  // namespace Torvane::Match
