#pragma once

// "go perft N": the leaf count below each root move, as the protocol prints it.

#include <cstdint>

namespace Torvane {

class Position;

namespace UCI {

// Prints "move: count" for every legal move in generation order, then the total
// ("Nodes searched: N" between blank lines), and returns the total.
std::uint64_t perft_divide(Position& pos, int depth);

}  // namespace UCI
}  // namespace Torvane
