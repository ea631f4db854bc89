#pragma once

// Material plus placement of every piece on every square, as packed scores from
// White's point of view; the position keeps their sum incrementally.

#include "board/types.h"

namespace Torvane::PSQT {

extern Score psq[PieceNB][SquareNB];

// Fills psq; depends on no other table.
void init();

}  // namespace Torvane::PSQT
