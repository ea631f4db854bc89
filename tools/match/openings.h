#pragma once

// Opening positions from an EPD or FEN file, one a line.

#include <cstdint>
#include <string>
#include <vector>

namespace Torvane::Match {

// The start position, for matches without an opening file.
extern const char* const StartFen;

// Normalises one EPD/FEN line to a six-field FEN: the first four fields, then
// the move counters when they are there (anything else, such as EPD operations
// after them, is dropped; missing counters become "0 1"). Empty for blank and
// '#' comment lines.
std::string opening_fen(const std::string& line);

// Reads the file; every position is checked with the board's FEN check. False,
// with the file and line of the first bad one, on failure.
bool load_openings(const std::string& path, std::vector<std::string>& fens, std::string& error);

// Shuffles with a generator that gives the same order for the same seed on
// every platform, so a resumed match finds its openings where they were.
void shuffle_openings(std::vector<std::string>& fens, std::uint64_t seed);

}  // namespace Torvane::Match
