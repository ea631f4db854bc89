#pragma once

// "bench": a fixed list of positions searched with the ordinary command handlers,
// whose total node count is the engine's signature (it changes only when the
// search or the evaluation changes), plus the time and speed.

#include <atomic>
#include <istream>
#include <string>
#include <vector>

#include "board/position.h"

namespace Torvane {

// Turns the "bench" arguments (hash, threads, limit, positions, limit type,
// evaluator) into the list of commands the benchmark runs. A limit that would
// not end a search (an unknown type, a value that is no number) or a positions
// file that cannot be read gives an empty list, and the reason in *error.
std::vector<std::string> setup_bench(const Position& current, std::istream& is,
                                     std::string* error = nullptr);

namespace UCI {

// Runs a list from setup_bench through the ordinary handlers and writes time,
// nodes and speed to standard error. Setting `stop` (from another thread) ends
// the running search and skips the rest of the positions.
void run_bench(Position& pos, const std::vector<std::string>& list, StateListPtr& states,
               const std::atomic<bool>& stop);

// The "bench" command run to its end: setup_bench and run_bench. Bad arguments
// are reported on standard error and run nothing; the result is then false.
bool bench(Position& pos, std::istream& args, StateListPtr& states);

}  // namespace UCI
}  // namespace Torvane
