#pragma once

// The "d" command's text form of a position.

#include <string>

namespace Torvane {

class Position;

namespace UCI {

// The board drawn rank by rank, then the FEN, the hash key, the checking pieces
// and, for a position the tablebases may cover, their WDL and DTZ answers. No
// line end after the last line: the caller adds it.
std::string board_text(const Position& pos);

}  // namespace UCI
}  // namespace Torvane
