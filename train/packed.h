#pragma once

// One training position in 32 bytes: the board as an occupancy mask plus one
// 4-bit piece code per occupied square (in a1..h8 order), the search score and
// the game result from the side to move's point of view. The trainer keeps
// millions of these in memory, so the record stays small and fixed-size.

#include <cstdint>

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

}  // namespace Torvane::Train
