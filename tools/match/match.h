#pragma once

// A whole match: the schedule of games over the openings, the game slots that
// play them at once (one thread and two engine processes each), the results,
// the PGN file, the interim lines and the final summary.

#include "command_line.h"

namespace Torvane::Match {

// Exit status: 0 when the match finished (all games, or an SPRT decision), 1 on
// an error (an engine that cannot be started, a bad file), 128 + the signal
// number when SIGINT or SIGTERM stopped it. The summary is printed in every case
// once games have begun.
int run_match(const MatchConfig& config);

}  // namespace Torvane::Match
