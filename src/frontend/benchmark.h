#pragma once

// "bench": a fixed list of positions searched with the ordinary command handlers,
// whose total node count is the engine's signature (it changes only when the
// search or the evaluation changes), plus the time and speed.

#include <istream>
#include <string>
#include <vector>

#include "board/position.h"

namespace Torvane {

// Turns the "bench" arguments (hash, threads, limit, positions, limit type,
// evaluator) into the list of commands the benchmark runs.
std::vector<std::string> setup_bench(const Position& current, std::istream& is);

namespace UCI {

// The "bench" command: runs the list through the ordinary handlers and writes
// time, nodes and speed to standard error.
void bench(Position& pos, std::istream& args, StateListPtr& states);

}  // namespace UCI
}  // namespace Torvane
