#pragma once

// Moves as UCI text ("e2e4", "e7e8q"), read and written by the board alone, so
// that the protocol, the match tool and the game files share one notation.
// Castling is stored as "king takes own rook"; in standard chess the text names
// the king's two-square step instead, in Chess960 the rook's square.

#include <string>
#include <string_view>

#include "board/types.h"

namespace Torvane {

class Position;

// "(none)" for MoveNone and "0000" for the null move.
std::string move_text(Move m, bool chess960);
// The legal move of pos with this text (the promotion letter in either case),
// or MoveNone.
Move parse_move(const Position& pos, std::string_view text);
// Whether text is written as a move at all (two squares and perhaps a
// promotion letter), legal somewhere or not.
bool is_move_text(std::string_view text);

}  // namespace Torvane
