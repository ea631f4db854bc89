#pragma once

// Opening positions from an EPD or FEN file, one a line, for the match tool's
// games and the generator's self-play.

#include <cstdint>
#include <string>
#include <vector>

namespace Torvane::Games {

// Normalises one EPD/FEN line to a six-field FEN: the first four fields, then
// the move counters when they are there (anything else, such as EPD operations
// after them, is dropped; missing counters become "0 1"). Empty for blank and
// '#' comment lines.
std::string opening_fen(const std::string& line);

// Reads the file; every position is checked with the board's FEN check. False
// with "FILE:LINE: not a position: reason" on a bad line, or when the file
// cannot be read or holds no position.
bool load_openings(const std::string& path, std::vector<std::string>& fens, std::string& error);

// Shuffles with a generator that gives the same order for the same seed on
// every platform, so a resumed match finds its openings where they were.
void shuffle_openings(std::vector<std::string>& fens, std::uint64_t seed);

}  // namespace Torvane::Games
