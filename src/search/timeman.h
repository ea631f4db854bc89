#pragma once

// Time allotment per move: an optimum the driver aims for and a maximum the
// clock check enforces. In nodes-as-time mode every time is a node count.

#include <cstdint>

#include "board/types.h"
#include "search/search.h"
#include "util/misc.h"

namespace Torvane {

class TimeManagement {
 public:
  // Allotment at the start of a search, with the move overhead, nodes-as-time
  // rate and ponder setting of Search::Config. May rewrite the clock fields of
  // limits (nodes-as-time mode).
  void init(Search::LimitsType& limits, Color us, int ply);

  // The same with the option values given explicitly.
  void init(Search::LimitsType& limits, Color us, int ply, TimePoint moveOverhead,
            std::int64_t npmsec, bool ponder);

  // Nodes-as-time mode: after a search, carry the unused node budget (plus the
  // increment) over to the next move of the game.
  void update_available_nodes(const Search::LimitsType& limits, Color us,
                              std::uint64_t nodesSearched);

  TimePoint optimum() const { return optimumTime; }
  TimePoint maximum() const { return maximumTime; }
  TimePoint start_time() const { return startTime; }

  // Milliseconds since "go", or nodes searched in nodes-as-time mode.
  TimePoint elapsed() const;

  std::int64_t availableNodes = 0;  // 0: not yet set in this game

 private:
  TimePoint startTime = 0;
  TimePoint optimumTime = 0;
  TimePoint maximumTime = 0;
};

extern TimeManagement Time;

}  // namespace Torvane
