/*
 * Hands out task numbers from one shared counter, so a thread that finishes early takes the next
 * task; with one thread or one task everything runs in order on the caller.
 */
#include "train/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Torvane::Train {

void parallel_for(int threads, int tasks, const std::function<void(int, int)>& f) {
  const int n = std::max(1, std::min(threads, tasks));
  if (n == 1) {
    for (int t = 0; t < tasks; ++t)
      f(t, 0);
    return;
  }
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  pool.reserve(std::size_t(n));
  for (int id = 0; id < n; ++id)
    pool.emplace_back([&, id] {
      for (int t; (t = next.fetch_add(1)) < tasks;)
        f(t, id);
    });
  for (auto& th : pool)
    th.join();
}

}  // namespace Torvane::Train
