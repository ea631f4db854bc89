/*
 * Locks one static mutex per output block; a thread must not nest blocks.
 */
#include "frontend/misc.h"

#include <mutex>

namespace Torvane {

std::ostream& operator<<(std::ostream& os, SyncCout sc) {
  static std::mutex m;
  if (sc == IO_LOCK)
    m.lock();
  if (sc == IO_UNLOCK)
    m.unlock();
  return os;
}

}  // namespace Torvane
