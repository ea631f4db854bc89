#include "san.h"

#include "board/movegen.h"
#include "board/position.h"
#include "frontend/notation.h"

namespace Torvane::Match {

std::string to_san(Position& pos, Move m) {
  std::string s;
  const Square from = from_sq(m), to = to_sq(m);
  const PieceType pt = type_of(pos.moved_piece(m));

  if (type_of(m) == Castling)
    // Castling is "king takes own rook": the rook's side names it.
    s = to > from ? "O-O" : "O-O-O";
  else {
    if (pt != PAWN) {
      s += " PNBRQK"[pt];
      // Other pieces of the same kind that can reach `to`: name the file if that
      // tells them apart, else the rank, else both.
      bool clash = false, sameFile = false, sameRank = false;
      for (const auto& other : MoveList<Legal>(pos)) {
        const Square f = from_sq(other);
        if (other.move == m || to_sq(other) != to || f == from || type_of(pos.moved_piece(other)) != pt ||
            type_of(other.move) == Castling)
          continue;
        clash = true;
        sameFile |= file_of(f) == file_of(from);
        sameRank |= rank_of(f) == rank_of(from);
      }
      if (clash) {
        if (!sameFile)
          s += char('a' + file_of(from));
        else if (!sameRank)
          s += char('1' + rank_of(from));
        else
          s += UCI::square(from);
      }
    }
    if (pos.capture(m)) {
      if (pt == PAWN) s += char('a' + file_of(from));
      s += 'x';
    }
    s += UCI::square(to);
    if (type_of(m) == Promotion) {
      s += '=';
      s += " PNBRQK"[promotion_type(m)];
    }
  }

  if (pos.gives_check(m)) {
    StateInfo st;
    pos.do_move(m, st, true);
    s += MoveList<Legal>(pos).size() ? '+' : '#';
    pos.undo_move(m);
  }
  return s;
}

Move from_san(Position& pos, const std::string& text) {
  std::string want = text;
  while (!want.empty() && std::string("+#!?").find(want.back()) != std::string::npos) want.pop_back();
  for (char& c : want)
    if (c == '0') c = 'O';  // 0-0 and 0-0-0; no square has a zero
  if (want.empty()) return MoveNone;
  for (const auto& m : MoveList<Legal>(pos)) {
    std::string san = to_san(pos, m);
    while (!san.empty() && (san.back() == '+' || san.back() == '#')) san.pop_back();
    if (san == want) return m;
  }
  return MoveNone;
}

}  // namespace Torvane::Match
