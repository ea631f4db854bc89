#pragma once

// Test positions built square by square: a 64-character board (a1 first, ' ' for
// empty, FEN piece letters otherwise) written as a FEN without castling rights.

#include <string>

#include "board/types.h"

namespace Torvane::Test {

inline std::string fen_from_board(const char* board, Color stm) {
  std::string fen;
  for (int r = 7; r >= 0; --r) {
    int run = 0;
    for (int f = 0; f < 8; ++f) {
      const char pc = board[8 * r + f];
      if (pc == ' ') {
        ++run;
        continue;
      }
      if (run)
        fen += char('0' + run), run = 0;
      fen += pc;
    }
    if (run)
      fen += char('0' + run);
    if (r)
      fen += '/';
  }
  return fen + (stm == WHITE ? " w - - 0 1" : " b - - 0 1");
}

}  // namespace Torvane::Test
