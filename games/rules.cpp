#include "games/rules.h"

#include <mutex>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/psqt.h"

namespace Torvane::Games {

void init_board_tables() {
  static std::once_flag once;
  std::call_once(once, [] {
    PSQT::init();
    Bitboards::init();
    Position::init();
  });
}

RuleEnd rule_end(const Position& pos) {
  if (MoveList<Legal>(pos).size() == 0) return pos.checkers() ? RuleEnd::Checkmate : RuleEnd::Stalemate;
  if (pos.rule50_count() >= 100) return RuleEnd::FiftyMoves;
  // A negative distance means the earlier occurrence was itself a repetition:
  // this is the third time the position stands on the board.
  if (pos.state()->repetition < 0) return RuleEnd::Repetition;
  if (insufficient_material(pos)) return RuleEnd::Material;
  return RuleEnd::None;
}

bool insufficient_material(const Position& pos) {
  if (pos.pieces(PAWN, ROOK) || pos.pieces(QUEEN)) return false;
  const Bitboard minors = pos.pieces(KNIGHT, BISHOP);
  if (!more_than_one(minors)) return true;
  if (pos.pieces(KNIGHT)) return false;
  const Bitboard bishops = pos.pieces(BISHOP);
  return !(bishops & DarkSquares) || !(bishops & ~DarkSquares);
}

}  // namespace Torvane::Games
