/*
 * Converts between moves and their text. Both directions pass castling through castling_target, so
 * parse_move finds again what move_text writes for a legal move. Parsing splits the text into
 * squares and promotion piece, then searches the legal moves for one that agrees, so no move is
 * built from the text itself.
 */
#include "board/move_text.h"

#include "board/movegen.h"
#include "board/position.h"

namespace Torvane {

namespace {

std::string square_text(Square s) { return std::string{char('a' + file_of(s)), char('1' + rank_of(s))}; }

Square read_square(char f, char r) {
  return (f >= 'a' && f <= 'h' && r >= '1' && r <= '8') ? make_square(File(f - 'a'), Rank(r - '1'))
                                                        : SquareNone;
}

// The square the text names as a castling move's destination.
Square castling_target(Move m, bool chess960) {
  const Square from = from_sq(m), to = to_sq(m);
  // The stored destination is the rook's square, so its order against the king's square gives the
  // side: e1 with h1 yields g1, e1 with a1 yields c1.
  return chess960 ? to : make_square(to > from ? FileG : FileC, rank_of(from));
}

// The squares and promotion piece of a move's text; false when it is not
// written as a move at all.
bool read_move(std::string_view text, Square& from, Square& to, PieceType& promo) {
  if (text.size() != 4 && text.size() != 5) return false;
  from = read_square(text[0], text[1]);
  to = read_square(text[2], text[3]);
  if (from == SquareNone || to == SquareNone) return false;
  promo = NO_PIECE_TYPE;
  if (text.size() == 5) {
    switch (text[4]) {
      case 'n': case 'N': promo = KNIGHT; break;
      case 'b': case 'B': promo = BISHOP; break;
      case 'r': case 'R': promo = ROOK; break;
      case 'q': case 'Q': promo = QUEEN; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool is_move_text(std::string_view text) {
  Square from, to;
  PieceType promo;
  return read_move(text, from, to, promo);
}

std::string move_text(Move m, bool chess960) {
  if (m == MoveNone) return "(none)";
  if (m == MoveNull) return "0000";
  const Square to = type_of(m) == Castling ? castling_target(m, chess960) : to_sq(m);
  std::string text = square_text(from_sq(m)) + square_text(to);
  // The piece type indexes the string, so the letters must stay in enum order; the blank fills
  // index 0.
  if (type_of(m) == Promotion) text += " pnbrqk"[promotion_type(m)];
  return text;
}

Move parse_move(const Position& pos, std::string_view text) {
  Square from, to;
  PieceType promo;
  if (!read_move(text, from, to, promo)) return MoveNone;
  const bool chess960 = pos.is_chess960();
  for (const ExtMove& em : MoveList<Legal>(pos)) {
    const Move m = em.move;
    const Square mto = type_of(m) == Castling ? castling_target(m, chess960) : to_sq(m);
    if (from_sq(m) != from || mto != to) continue;
    // A promotion must match its letter and other moves must come without one: "e7e8" never
    // selects a promotion, and "e2e4q" matches nothing.
    if (type_of(m) == Promotion ? promotion_type(m) == promo : promo == NO_PIECE_TYPE) return m;
  }
  return MoveNone;
}

}  // namespace Torvane
