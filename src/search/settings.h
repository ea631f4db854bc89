#pragma once

// What the search, its table and the root ranking read of the engine's options,
// as typed values. The option handlers of the command layer fill it; nothing in
// the search looks an option up by name. The defaults are the options' defaults,
// so a program that registers no options (a test) searches as the engine does.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Torvane::Search {

struct Settings {
  // Written by "setoption" while a search may read them.
  std::atomic<std::size_t> multiPV{1};
  std::atomic<std::int64_t> moveOverhead{10};  // milliseconds
  std::atomic<std::int64_t> nodestime{0};      // nodes per millisecond; 0: real time
  std::atomic<bool> ponder{false};
  std::atomic<bool> syzygy50MoveRule{true};
  std::atomic<int> syzygyProbeLimit{7};
  std::atomic<bool> limitStrength{false};
  std::atomic<int> elo{1500};
  std::atomic<std::uint64_t> strengthSeed{0};  // 0: a fresh draw every move

  // Written and read only while no search runs.
  std::size_t hashMb = 16;
  std::size_t threads = 0;  // workers that clear the table; 0: as many as the pool has
  std::string syzygyPath;   // "" or "<empty>": no tables
};

extern Settings Config;

}  // namespace Torvane::Search
