#pragma once

#include <ostream>

namespace Torvane {

// Output lock: `std::cout << sync_cout << ... << sync_endl;` writes one block that
// never interleaves with blocks of other threads.
enum SyncCout { IO_LOCK, IO_UNLOCK };
std::ostream& operator<<(std::ostream& os, SyncCout sc);

#define sync_cout std::cout << ::Torvane::IO_LOCK
#define sync_endl std::endl << ::Torvane::IO_UNLOCK

}  // namespace Torvane
