#pragma once

// Move generation by type, in a fixed order that move ordering and the
// tablebase code rely on, and perft.

#include <atomic>
#include <cstdint>

#include "board/types.h"

namespace Torvane {

class Position;

enum GenType : int {
  Captures = 0,
  Quiets = 1,
  QuietChecks = 2,
  Evasions = 3,
  NonEvasions = 4,
  Legal = 5
};

// Writes the moves of type T into moveList and returns the end pointer. All
// types but Legal give pseudo-legal moves; see the check-status preconditions.
template <GenType T>
ExtMove* generate(const Position& pos, ExtMove* moveList);

// The moves of one type in a stack array; generated on construction.
template <GenType T>
struct MoveList {
  explicit MoveList(const Position& pos) : last(generate<T>(pos, moveList)) {}
  const ExtMove* begin() const { return moveList; }
  const ExtMove* end() const { return last; }
  std::size_t size() const { return std::size_t(last - moveList); }
  bool contains(Move move) const {
    for (const ExtMove* m = moveList; m != last; ++m)
      if (m->move == move) return true;
    return false;
  }

 private:
  ExtMove moveList[MaxMoves];
  ExtMove* last;
};

// Leaf count of the legal move tree to the given depth (1 or more). When abort
// is given and becomes true, the count ends early with a partial total.
std::uint64_t perft(Position& pos, int depth, const std::atomic<bool>* abort = nullptr);

}  // namespace Torvane
