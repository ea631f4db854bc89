#pragma once

// Play at a chosen level ("UCI_LimitStrength", "UCI_Elo"). A limited search
// is a normal search with a node budget that grows with the level and a few
// more principal variations than the user asked for; the move played is then
// drawn among the best of them, weighted by how much each gives up. Weak
// levels thus play plausible second choices and only rarely a real blunder,
// and strong levels keep their material.
//
// Nothing here runs while "UCI_LimitStrength" is off: the driver asks
// `Strength.active()` once per search and per iteration, never per node.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/types.h"
#include "search/search.h"

namespace Torvane {

class Position;

// Everything one "UCI_Elo" value means for the search and the choice.
struct StrengthLevel {
  int elo;
  std::int64_t nodes;  // node budget of one move
  int lines;           // principal variations searched and chosen among
  int temperature;     // centipawns: a move this much worse is e times less likely
  int margin;          // centipawns: a move worse than the best by more is never played
};

// The lowest and highest level "UCI_Elo" accepts.
constexpr int StrengthEloMin = 1000, StrengthEloMax = 2850;

// The parameters of a level, interpolated between calibrated points; an
// out-of-range value is clamped.
StrengthLevel strength_level(int elo);

// Index of the move to play among candidates whose scores (internal units,
// side to move's view) are given in search order. draw is a uniform 64-bit
// random number; the same draw always gives the same choice.
std::size_t strength_choice(const std::vector<Value>& scores, const StrengthLevel& level,
                            std::uint64_t draw);

// The 64-bit random draw of one move: from seed and the position when seed is
// not 0, so that a game replays exactly (on one thread, where the search under
// a node budget is itself repeatable); from the machine's entropy otherwise.
std::uint64_t strength_draw(std::uint64_t seed, Key positionKey);

class StrengthLimit {
 public:
  // Called by the main thread before the other threads wake: reads the strength settings,
  // and when limiting is on adds the node budget to limits (not to an infinite
  // search, which must wait for "stop": its move is chosen from what it had
  // searched within the budget).
  void begin(Search::LimitsType& limits, const Position& root);

  bool active() const { return on; }

  // Principal variations to search: at least what the user asked for.
  std::size_t lines(std::size_t userLines) const {
    return on && std::size_t(level.lines) > userLines ? std::size_t(level.lines) : userLines;
  }

  // The main thread after each completed iteration: keeps its best lines while
  // the search is still within the budget (a pondering or infinite search goes
  // on past it, but plays what the budget would have given).
  void record(const Search::RootMoves& rootMoves, std::size_t lineCount, std::uint64_t nodes);

  // The main thread's clock check while the search may not answer yet
  // (pondering, or an infinite search): once the budget is spent the search
  // should end, and its answer waits for "ponderhit" or "stop".
  bool hold_at(std::uint64_t nodes) {
    held = held || nodes >= std::uint64_t(level.nodes);
    return held;
  }
  bool holding() const { return held; }

  // The root move to play: one of the recorded lines, or nullptr when nothing
  // was recorded (the caller then plays its own best move).
  Search::RootMove* choose();

  const StrengthLevel& current_level() const { return level; }

 private:
  bool on = false;
  bool held = false;
  StrengthLevel level{};
  std::uint64_t draw = 0;
  Search::RootMoves best;  // the lines of the deepest iteration within the budget
};

extern StrengthLimit Strength;

}  // namespace Torvane
