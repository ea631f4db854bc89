#pragma once

// The compact binary form of self-play games (train/GAMEFORMAT.md): one record
// per game, the move played as its index among the position's legal moves and
// the score as a small delta against the previous one. A record converts to
// exactly the text line it was made from, so either form can stand in for the
// other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.h"
#include "board/types.h"
#include "games/gameline.h"

namespace Torvane::Games {

// Opens every stream of a binary file (and may repeat at any record boundary,
// so that files concatenated with cat stay readable). No game line starts with
// its first byte.
constexpr unsigned char GameMagic[4] = {0xF1, 'V', 'G', 0x01};
constexpr unsigned char GameRecordTag = 0x01;
constexpr unsigned char GameEndMarker = 0xFF;
// A record body longer than this is damage, not a game.
constexpr std::size_t MaxGameRecord = std::size_t(1) << 24;

// The number a score is stored as: centipawns as they are, a mate in N moves
// (N > 0 for, N < 0 against the side to move) as sign(N) * (MateBase - |N|).
constexpr int MateBase = 34000;
int score_code(int score, bool mate);
// False when code is neither a centipawn score nor a mate distance the text allows.
bool score_from_code(int code, int& score, bool& mate);

// The move's sort key: from square * 512 + target square * 8 + promotion (0
// none, 1 knight, 2 bishop, 3 rook, 4 queen), the target of castling being the
// king's own destination as the text writes it. The legal moves of a position in
// ascending key order give the indices records store; the order does not depend
// on how the move generator lists them.
int move_key(Move m);
// The legal moves of pos in key order; returns their number.
int sorted_legal_moves(const Position& pos, Move* out);

// Little-endian base-128 integers; signed values zigzag-coded first.
void put_varint(std::string& out, std::uint64_t v);
// Reads one at data[i..size); false when it runs off the end or over 10 bytes.
bool get_varint(const unsigned char* data, std::size_t size, std::size_t& i, std::uint64_t& v);
inline std::uint64_t zigzag(std::int64_t v) { return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63); }
inline std::int64_t unzigzag(std::uint64_t v) { return std::int64_t(v >> 1) ^ -std::int64_t(v & 1); }

// Record body -> text line.
class GameDecoder {
 public:
  // Decodes a record body (what follows the tag and length) into its text line.
  // False with reason set ("bad FEN: ...", "move index 40 of 31 at ply 12",
  // "no end marker", ...) when the body is damaged.
  bool decode(const unsigned char* body, std::size_t size, std::string& line, std::string& reason);

 private:
  Position pos_;
  std::vector<StateInfo> states_;
  Move moves_[MaxMoves];
};

// Text line -> record. One per thread; it keeps its boards between games.
class GameEncoder {
 public:
  // Appends the whole record (tag, length, body) of `line` to out. False, with
  // reason set and out unchanged, when the line is not a valid game (the
  // parser's reasons) or is not written the way the record gives it back
  // (upper-case promotion letters, "+12", runs of blanks, ...), which would
  // break the round trip.
  bool encode(std::string_view line, std::string& out, std::string& reason);
  // Positions of the game encode() last accepted.
  std::size_t positions() const { return game_.positions.size(); }

 private:
  GameParser parser_;
  Game game_;
  GameDecoder check_;
  std::string body_, back_;
  Move moves_[MaxMoves];
};

// Splits the next record off the front of data[0..size): skips stream magics,
// then sets body/bodySize and returns the bytes the record took. Returns 0 when
// more bytes are needed for a whole record, and -1 with reason set when the
// bytes are not a record at all (a bad tag or length), after which nothing
// further in the data can be trusted.
long long next_record(const unsigned char* data, std::size_t size, const unsigned char*& body,
                      std::size_t& bodySize, std::string& reason);

// The text of a score as the game lines write it: "35", "-120", "#3", "#-2".
std::string score_text(int score, bool mate);

}  // namespace Torvane::Games
