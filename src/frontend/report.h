#pragma once

// The protocol text of a search: the "info" lines of a principal variation, the
// current root move, "bestmove", the leaf counts of "go perft" and the check of
// the evaluator made before every search. The search only hands over values
// (Search::Reporter); the hooks installed here write them out.

#include <string>

#include "board/types.h"

namespace Torvane {

class Position;

namespace UCI {

// The "info" lines of the thread that owns pos (no trailing newline).
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta);

// Points the search's report hooks at the functions that print the lines above.
void install_search_report();

}  // namespace UCI
}  // namespace Torvane
