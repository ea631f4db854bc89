#include "game_board.h"

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/psqt.h"
#include "frontend/notation.h"

namespace Torvane::Match {

void init_board_tables() {
  PSQT::init();
  Bitboards::init();
  Position::init();
}

bool GameBoard::set(const std::string& fen, std::string& error) {
  if (!Position::validate_fen(fen, false, error)) return false;
  ply = 0;
  pos.set(fen, false, &states[0], nullptr);
  return true;
}

Move GameBoard::parse_uci(std::string text) const { return UCI::to_move(pos, text); }

void GameBoard::play(Move m) {
  ++ply;
  pos.do_move(m, states[std::size_t(ply)]);
}

RuleEnd GameBoard::rule_end() const {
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
  if (popcount(minors) <= 1) return true;
  if (pos.pieces(KNIGHT)) return false;
  const Bitboard bishops = pos.pieces(BISHOP);
  return !(bishops & DarkSquares) || !(bishops & ~DarkSquares);
}

}  // namespace Torvane::Match
