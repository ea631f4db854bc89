#pragma once

// The "convert" step: self-play game files in, packed training positions out.
//
//   velmora-train convert --out DIR [--min-ply N] [--val-every K] [--threads T] FILE...
//
// Each input FILE (plain, .xz or .gz text of game lines, binary game records, or
// PGN when its name ends in .pgn: see games/pgn.h) becomes DIR/<name>.train.bin
// and DIR/<name>.val.bin, <name> being the file name without ".xz"/".gz" and
// ".txt"/".games"/".pgn".
// Game g of a file (0-based line, record or PGN game number) goes to the validation
// file when g % K == 0. Positions without a score (PGN moves whose comment has
// none), in check, whose move captures or promotes, with a mate score, or before
// game ply N are left out, each counted under the first of these reasons that applies. Outputs appear under their names only when
// complete, and an input whose two outputs exist is skipped, so a stopped run
// picks up where it stopped. A summary goes to standard output and is appended
// to DIR/convert-summary.txt.

#include <string>
#include <vector>

namespace Torvane::Train {

// args are the words after "convert". Returns the exit code: 0 on success, 1 on
// bad arguments, an input that cannot be read, an output that cannot be written,
// or a file with more than 1000 malformed lines or games (fewer are reported, as
// "FILE:LINE: reason" or "FILE: game N (line L): reason", and counted).
int run_convert(const std::vector<std::string>& args);

}  // namespace Torvane::Train
