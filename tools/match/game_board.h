#pragma once

// The game's position, kept with the engine's own board code, and the rules
// that end a game: mate, stalemate, threefold repetition, the fifty-move rule
// and material that cannot mate.

#include <string>
#include <vector>

#include "board/position.h"

namespace Torvane::Match {

// Builds the board's tables; call once before any GameBoard is used.
void init_board_tables();

enum class RuleEnd { None, Checkmate, Stalemate, Repetition, FiftyMoves, Material };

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

  // Whether the rules end the game in the current position, mate first: a mate
  // on the hundredth ply still wins.
  RuleEnd rule_end() const;

 private:
  Position pos;
  std::vector<StateInfo> states;
  int ply = 0;
};

// Neither side has the material to mate: bare kings, one minor piece, or only
// bishops that all stand on squares of one colour.
bool insufficient_material(const Position& pos);

}  // namespace Torvane::Match
