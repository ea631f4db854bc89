#pragma once

// PGN games as training data: the games our match tool (tools/match) writes and
// those of the match runners a distributed testing client drives (fastchess,
// cutechess), which put the engine's score of each move in the comment after it:
//
//   1. e4 {+0.31/12 0.152s} e5 {-0.20/11 0.141s} 2. Qh5 {-M3/20 1.003s} ...
//
// The score is the mover's, that is, of the position the move is played from,
// for its side to move: pawns with up to two decimals, or M<N> for a mate in N
// moves. A move whose comments hold no score ("book", none at all) still moves
// the game on, but its position carries no score and is not training data;
// a score is never guessed.

#include <cstdint>
#include <string>
#include <string_view>

#include "games/gameline.h"
#include "games/reader.h"

namespace Torvane::Games {

// Whether a game file is read as PGN: its name ends in ".pgn", before any ".xz" or ".gz".
bool is_pgn_file(const std::string& path);

// The legal move of pos named by SAN text, or MoveNone when none or more than
// one is. Reads what PGN writers produce: check and annotation marks, "0-0" for
// "O-O", a promotion with or without '=', "e.p.", and a from-square named when
// it need not be.
Move san_move(const Position& pos, std::string_view text);

// The score at the start of a move comment ("+0.31/12 0.152s" is 31, "-M3/20" a
// mate in 3 against the mover, "0.00/0" 0). False when the comment does not
// start with a score; true with reason set when it does but the score cannot be
// kept (beyond the range the game files allow).
bool comment_score(std::string_view comment, int& score, bool& mate, std::string& reason);

// One game's text: tags ([FEN], [Variant], [Result]) and the move text to its
// result. Fills game or gives the first fault as reason ("illegal move Nf9 at
// ply 17", "no result after the moves", ...).
bool parse_pgn_game(std::string_view text, Game& game, std::string& reason);

// The games of a PGN file, one at a time. A game is its tag lines and the move
// text after them, up to the next tag line outside a comment, or the end of the file.
class PgnGameReader {
 public:
  explicit PgnGameReader(LineReader& lines) : lines_(lines) {}

  // The next game: true with game filled and reason empty, or with reason set
  // for a game that cannot be read; false when the file holds no more games
  // (or the line reader failed: see its error()).
  bool next(Game& game, std::string& reason);

  // Number of the game next() returned last (the first is 1).
  std::uint64_t game_number() const { return number_; }
  // "FILE: game N (line L)" of that game, L the line it starts on.
  std::string where() const;

 private:
  LineReader& lines_;
  std::string text_, pending_;
  bool havePending_ = false;
  std::uint64_t number_ = 0, firstLine_ = 0, pendingLine_ = 0;
};

}  // namespace Torvane::Games
