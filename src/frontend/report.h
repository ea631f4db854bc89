#pragma once

// The protocol text of what the layers below report: the "info" lines of a
// principal variation, the current root move, "bestmove", the leaf counts of
// "go perft", the check of the evaluator made before every search, the outcome
// of "export_net" and what the machine would not give. The layers below only
// hand over values (Search::Reporter, return values); the text is made here.

#include <optional>
#include <string>

#include "board/types.h"

namespace Torvane {

class Position;

namespace UCI {

// The "info" lines of the thread that owns pos (no trailing newline).
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta);

// Prints which evaluator a search uses, for the "EvalFile" value evalFile. When
// the network is on but that file is not the one loaded, prints the five error
// lines and ends the process with exit status 1.
void verify_network(const std::string& evalFile);

// "export_net [name]": exports the network and prints the outcome; true when
// the file was written.
bool export_net(const std::optional<std::string>& name);

// Points the search's report hooks at the functions that print the lines above.
void install_search_report();

}  // namespace UCI
}  // namespace Torvane
