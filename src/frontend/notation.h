#pragma once

// Protocol text of scores, win/draw/loss estimates, squares and moves.

#include <string>

#include "board/types.h"

namespace Torvane {

class Position;

namespace UCI {

// Score text ("cp 12", "mate -3"); p is the previous iteration's score of the
// same move, used to smooth small changes.
std::string value(Value v, Value p);
// " wdl W D L" (with the leading blank) for score v at game ply `ply`.
std::string wdl(Value v, int ply);
// Permille chance of winning for the side with score v at game ply `ply`.
int win_rate_model(Value v, int ply);
std::string square(Square s);
std::string move(Move m, bool chess960);
// The legal move whose text equals str (a fifth, promotion, letter is lower-cased
// in place), or MoveNone.
Move to_move(const Position& pos, std::string& str);

}  // namespace UCI
}  // namespace Torvane
