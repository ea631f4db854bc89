/*
 * Holds the game's position, and checks a FEN before any state changes.
 */
#include "game_board.h"

#include "board/move_text.h"

namespace Torvane::Match {

bool GameBoard::set(const std::string& fen, std::string& error) {
  if (!Position::validate_fen(fen, false, error)) return false;
  ply = 0;
  pos.set(fen, false, &states[0], nullptr);
  return true;
}

Move GameBoard::parse_uci(std::string text) const { return parse_move(pos, text); }

// ply advances first, because states[0] belongs to the opening.
void GameBoard::play(Move m) {
  ++ply;
  pos.do_move(m, states[std::size_t(ply)]);
}

}  // namespace Torvane::Match
