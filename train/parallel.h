#pragma once

// The pipeline's one way of spreading work over threads.

#include <functional>

namespace Torvane::Train {

// Runs f(task, thread) for task = 0..tasks-1 on up to `threads` threads.
void parallel_for(int threads, int tasks, const std::function<void(int, int)>& f);

}  // namespace Torvane::Train
