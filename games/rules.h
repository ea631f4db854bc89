#pragma once

// The rules that end a game on the board, whoever plays it (the match tool's
// games and the generator's self-play): mate, stalemate, the third repetition,
// the fifty-move rule and material that cannot mate.

#include "board/position.h"

namespace Torvane::Games {

// Builds the start-up tables that boards need. Safe to call more than once and
// from several threads; every program that plays or reads games calls it.
void init_board_tables();

enum class RuleEnd { None, Checkmate, Stalemate, Repetition, FiftyMoves, Material };

// Whether the rules end the game at pos, mate first: a mate on the hundredth
// half-move still counts. pos must carry the game's states back to its start,
// for the repetition count.
RuleEnd rule_end(const Position& pos);

// Neither side has the material to mate: bare kings, one minor piece, or only
// bishops that all stand on squares of one colour.
bool insufficient_material(const Position& pos);

}  // namespace Torvane::Games
