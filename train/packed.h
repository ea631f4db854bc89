#pragma once

// One training position in 32 bytes: the board as an occupancy mask plus one
// 4-bit piece code per occupied square (in a1..h8 order), the search score and
// the game result from the side to move's point of view. The trainer keeps
// millions of these in memory, so the record stays small and fixed-size.

#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"

namespace Torvane {
class Position;
}

namespace Torvane::Train {

struct PackedPosition {
  std::uint64_t occupied;     // bit s set when square s (a1 = 0) holds a piece
  std::uint8_t pieces[16];    // piece code of the k-th occupied square in nibble k (low nibble first)
  std::int16_t score;         // search score, UCI centipawns, side to move's view
  std::int8_t result;         // game result for the side to move: 1 win, 0 draw, -1 loss
  std::uint8_t sideToMove;    // 0 White, 1 Black
  std::uint16_t ply;          // game ply of the position (from the FEN's move number)
  std::uint16_t reserved;     // zero
};
static_assert(sizeof(PackedPosition) == 32, "a packed position is 32 bytes");

// The piece codes are the engine's Piece values (W_PAWN 1 .. W_KING 6, B_PAWN 9 ..
// B_KING 14), which fit a nibble; a position holds at most 32 pieces.
PackedPosition pack(const Position& pos, int score, int resultForSideToMove, int ply);

// Calls f(Square, Piece) for every piece, in square order. Inline, as the
// trainer's feature loop runs it for every position of every epoch.
template <typename F>
inline void for_each_piece(const PackedPosition& p, F&& f) {
  std::uint64_t occ = p.occupied;
  for (int k = 0; occ; ++k, occ &= occ - 1) {
    const Square s = Square(__builtin_ctzll(occ));
    const Piece pc = Piece((p.pieces[k >> 1] >> ((k & 1) * 4)) & 0xF);
    f(s, pc);
  }
}

struct PieceOn {
  Square square;
  Piece piece;
};

// Writes the pieces to out in square order and returns their number (at most 32).
int unpack(const PackedPosition& p, PieceOn out[32]);

// The board as a FEN: no castling rights, no en passant square, counters "0 1".
std::string to_fen(const PackedPosition& p);

// The .bin files: a 16-byte header ("VMPK", uint32 version, uint64 record
// count) and then the records, all little-endian as in memory.
constexpr char PackedMagic[4] = {'V', 'M', 'P', 'K'};
constexpr std::uint32_t PackedVersion = 1;
constexpr std::size_t PackedHeaderSize = 16;

// Appends the records of every DIR/*.<kind>.bin file ("train" or "val"), in
// name order, to out. False, with error set, on a missing folder, no such
// file, or a file whose header or size is wrong (out is then left as it was).
bool load_packed(const std::string& dir, const std::string& kind, std::vector<PackedPosition>& out,
                 std::string& error);

}  // namespace Torvane::Train
