#pragma once

// "go perft N": the leaf count below each root move, as the protocol prints it.

#include <atomic>
#include <cstdint>

namespace Torvane {

class Position;

namespace UCI {

// Prints "move: count" for every legal move in generation order, then the total
// ("Nodes searched: N" between blank lines), and returns the total. When abort
// is given and becomes true the count ends early: the root moves counted in full
// are printed, then "info string perft stopped" instead of the total.
std::uint64_t perft_divide(Position& pos, int depth, const std::atomic<bool>* abort = nullptr);

}  // namespace UCI
}  // namespace Torvane
