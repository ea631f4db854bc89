#pragma once

// Self-play game files: a line reader over plain, xz or gzip text (or the
// binary records of train/GAMEFORMAT.md, given back as their text lines), and
// the parser that checks one game line and replays its moves on the board.
//
// A game line is "<start FEN>|<result>|<move> <score> <move> <score> ...": the
// result from White's side (1-0, 0-1, 1/2-1/2), then one UCI move per recorded
// position with the search score of that position from the side to move, in
// centipawns or as "#N" / "#-N" for a mate in N moves for / against it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.h"
#include "board/types.h"

namespace Torvane::Train {

// Builds the engine's start-up tables that boards need. Safe to call more than
// once and from several threads; every entry point of the pipeline calls it.
void init_engine_tables();

// Streams a text file line by line without holding it whole. Names ending in
// ".xz" are read through liblzma (several concatenated streams allowed), names
// ending in ".gz" through zlib (several members allowed), anything else as it is.
// Decoded data that starts with the binary format's magic is read as records,
// each returned as its game's text line.
class GameDecoder;

class LineReader {
 public:
  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False, with error() set, when the file cannot be opened.
  bool open(const std::string& path);

  // The next line without its "\n" or "\r\n"; the view stays valid until the
  // next call. False at the end of the file, or on a fault (error() set then):
  // a damaged or cut-off compressed file yields every whole line before the
  // fault, never the partial line at the cut.
  bool next(std::string_view& line);

  // Binary files only: non-empty when the record next() just returned could not
  // be decoded (line is then empty); the reason, without the place. Records
  // carry their length, so the rest of the file is still read.
  const std::string& record_fault() const { return recordFault_; }
  bool binary() const { return binary_; }
  // "FILE:LINE" for text, "FILE: game N" for binary records, of the last line returned.
  std::string where() const;

  bool failed() const { return !error_.empty(); }
  // "FILE:LINE: reason" ("FILE: game N: reason" for binary), LINE being the line
  // the fault stopped.
  const std::string& error() const { return error_; }
  // The fault is compressed data that ends inside a stream (a cut, not damage):
  // the lines before it are what a killed or still running writer left whole.
  bool cut_short() const;
  const std::string& path() const { return path_; }
  // Number of the last line returned (the first line is 1).
  std::uint64_t line_number() const { return lineNumber_; }
  // Bytes of the file consumed so far and its whole size, for progress estimates.
  std::uint64_t bytes_read() const;
  std::uint64_t file_size() const { return fileSize_; }

  class Source;

 private:
  bool fill();
  bool next_record(std::string_view& line);
  std::string place(std::uint64_t n) const;

  std::unique_ptr<Source> source_;
  std::string path_;
  std::string error_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // start of the unread text
  std::size_t scan_ = 0;   // text before this (and after begin_) holds no newline
  std::size_t end_ = 0;    // end of the decoded text
  bool atEnd_ = false;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t fileSize_ = 0;
  bool probed_ = false;
  bool binary_ = false;
  std::unique_ptr<GameDecoder> decoder_;
  std::string decoded_, recordFault_;
};

// Whether path names a file that can be opened for reading; else error is
// "PATH: cannot read: reason". The commands check every input before writing.
bool readable_file(const std::string& path, std::string& error);

// The scores a game line may hold: centipawns beyond the 16 bits a packed
// position keeps are not search output, and mates are counted in moves.
constexpr int MaxScoreCp = 32767;
constexpr int MaxMateMoves = 1000;

enum class Result : int { BlackWins = -1, Draw = 0, WhiteWins = 1 };

// One recorded position of a game: what was played from it and what the search
// said about it, with the facts the data filters ask for.
struct GamePosition {
  Move move;
  int score;        // centipawns for the side to move, or with `mate` the N of "#N"
  bool mate;        // score is a mate distance in moves (negative: getting mated)
  int ply;          // 2 * (fullmove - 1) + (Black to move), counted on from the start FEN
  Color sideToMove;
  bool inCheck;     // the side to move is in check
  bool capture;     // the move captures (en passant included)
  bool promotion;   // the move promotes
  bool scored = true;  // false: the game gave no score (a PGN move without one); score is then 0
};

struct Game {
  std::string fen;  // start position
  Result result = Result::Draw;
  std::vector<GamePosition> positions;

  // The game result from the side to move's point of view: 1 win, 0 draw, -1 loss.
  static int result_for(Result r, Color sideToMove) {
    return sideToMove == WHITE ? int(r) : -int(r);
  }
};

// Checks game lines and replays them. One parser per thread: it keeps its board
// and state records between games, so once warm it allocates nothing.
class GameParser {
 public:
  // Fills game from line, or returns false with reason set to the first fault
  // ("bad FEN: ...", "bad result \"2-0\"", "illegal move e2e5 at ply 17",
  // "bad score \"x\" at ply 3", "move without a score at ply 9", ...); plies are
  // game plies as in GamePosition. A rejected line leaves game unspecified.
  bool parse(std::string_view line, Game& game, std::string& reason);

  // Replays a game that parse() accepted, calling f(const Position&, const
  // GamePosition&) with the board before each recorded move.
  template <typename F>
  void replay(const Game& game, F&& f) {
    start(game.fen, game.positions.size());
    for (std::size_t i = 0; i < game.positions.size(); ++i) {
      f(static_cast<const Position&>(pos_), game.positions[i]);
      pos_.do_move(game.positions[i].move, states_[i + 1]);
    }
  }

 private:
  void start(const std::string& fen, std::size_t moves);

  Position pos_;
  // One state record per ply; the board's records point to their predecessors,
  // so the vector is sized before a replay and never grows during one.
  std::vector<StateInfo> states_;
};

// The legal move of pos written as text in UCI notation (castling as the king's
// two-square move; a promotion letter in either case), or MoveNone.
Move parse_move(const Position& pos, std::string_view text);

}  // namespace Torvane::Train
