#pragma once

// PGN text of finished games (tags, SAN moves with a score/depth/time comment
// each, the reason the game ended) and a reader for what it writes, used to
// resume a match and by the tests.

#include <map>
#include <string>
#include <vector>

#include "game.h"

namespace Torvane::Match {

struct PgnContext {
  std::string event = "velmora-match";
  std::string site = "?";
  std::string date;  // "YYYY.MM.DD"; empty for today
};

// One game as PGN, ending in a blank line.
std::string pgn_game(const GameRecord& game, const PgnContext& context);

// "1-0", "0-1", "1/2-1/2" or "*".
const char* result_text(GameResult r);

struct PgnGame {
  std::map<std::string, std::string> tags;
  std::vector<std::string> moves;  // SAN, in order
  std::string result;              // the result token after the moves, "" if none
  std::size_t endOffset = 0;       // file offset just past the game's result token
};

// Reads every complete game (tags, moves and a closing result token) of a PGN
// text. Comments, move numbers, NAGs and variations are skipped. A game cut
// off mid-way at the end of the text is left out.
std::vector<PgnGame> read_pgn(const std::string& text);

}  // namespace Torvane::Match
