#pragma once

// The KPK bitbase: whether king and pawn win against a lone king, for every
// position, as one bit each; the endgame evaluators read it.

#include "board/types.h"

namespace Torvane::Bitbases {

// Solves king and pawn against king by retrograde classification and keeps one
// bit per position (set = White wins). Needs the bitboard tables, so it runs
// after Bitboards::init and before Endgames::init. Returns the number of passes
// the classification needed, the last one being the first that changed nothing.
int init();

// Squares are normalised: the pawn side is White and the pawn is on files a-d,
// ranks 2-7. Callers mirror the board before asking.
bool probe(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove);

} // namespace Torvane::Bitbases
