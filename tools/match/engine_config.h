#pragma once

// What the command line says about one engine: how to start it, what to set,
// and how long it may think.

#include <string>
#include <utility>
#include <vector>

#include "time_control.h"

namespace Torvane::Match {

struct EngineConfig {
  std::string name;
  std::string command;            // as given; split into argv
  std::vector<std::string> argv;
  std::string dir;                // working directory, empty for ours
  std::vector<std::pair<std::string, std::string>> options;  // UCI options in order
  TimeControl tc;                 // tc.enabled() false: no clock
  long long nodes = 0;            // fixed limits, 0 when unused
  int depth = 0;
  int movetimeMs = 0;

  bool has_limit() const { return tc.enabled() || nodes > 0 || depth > 0 || movetimeMs > 0; }
};

}  // namespace Torvane::Match
