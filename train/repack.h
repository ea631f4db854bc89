#pragma once

// The "repack" step: whole sets of game files from one form to the other.
//
//   velmora-train repack --to binary|text --out DIR [--threads T] FILE...
//
// Every input (text lines, plain, .xz or .gz, or binary records) becomes
// DIR/<name>.games.xz (binary) or DIR/<name>.txt.xz (text), <name> being its
// file name without the compression, ".txt" and ".games" suffixes. Every game is
// replayed on the board; a game that does not replay, or (to binary) would not
// come back as the same text, is left out and named with its file and game. An
// output appears under its name only when whole, and an input whose output
// exists is skipped, so a stopped run resumes. A table of games, positions,
// bytes and bytes per position for every file goes to standard output.

#include <string>
#include <vector>

namespace Torvane::Train {

// args are the words after "repack". Returns 0 when every file was repacked
// (rejected games included), 1 on bad arguments or a file that could not be
// read whole or written.
int run_repack(const std::vector<std::string>& args);

// The base name the outputs of an input get (shared with convert).
std::string game_file_base_name(const std::string& input);

}  // namespace Torvane::Train
