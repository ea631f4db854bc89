#pragma once

// Standard algebraic notation, written from and read against the engine's
// Position: "Nbd7", "R1e2", "exd6", "e8=Q+", "O-O-O", "Qh7#".

#include <string>

#include "board/types.h"

namespace Torvane {
class Position;
}

namespace Torvane::Match {

// The SAN of legal move m in pos. pos is used for a trial move and is left as it was.
std::string to_san(Position& pos, Move m);

// The legal move whose SAN is `text` (check signs, "!?" annotations and "0-0"
// spelling are accepted), or MoveNone.
Move from_san(Position& pos, const std::string& text);

}  // namespace Torvane::Match
