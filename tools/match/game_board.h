#pragma once

// The game's position, kept with the engine's own board code, with the rules
// that end a game (games/rules.h).

#include <string>
#include <vector>

#include "board/position.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "games/rules.h"

namespace Torvane::Match {

// The board's tables; built once before any GameBoard is used.
using Games::init_board_tables;
using Games::insufficient_material;
using Games::RuleEnd;

class GameBoard {
 public:
  // Room for maxPlies moves; the state records are allocated once here, so
  // playing a move allocates nothing.
  explicit GameBoard(int maxPlies = 1024) : states(std::size_t(maxPlies) + 1) {}

  // False with a reason when the FEN is not a position the board can hold.
  bool set(const std::string& fen, std::string& error);

  Position& position() { return pos; }
  const Position& position() const { return pos; }
  int plies() const { return ply; }
  bool full() const { return std::size_t(ply) + 1 >= states.size(); }

  // The legal move with this UCI text, or MoveNone.
  Move parse_uci(std::string text) const;

  void play(Move m);

  RuleEnd rule_end() const { return Games::rule_end(pos); }

 private:
  Position pos;
  std::vector<StateInfo> states;
  int ply = 0;
};

}  // namespace Torvane::Match
