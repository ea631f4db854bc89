/*
 * Gives the board tables, position, move generator, perft and notation functions definitions that
 * link but do no chess work. The tables have static storage and no body here writes to them, so
 * they stay zero whether or not the init functions run. Functions return a constant or hand back
 * the reference or pointer they received, so no result depends on the position or on earlier
 * calls.
 */
#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "frontend/notation.h"

#include <ostream>

namespace Torvane {

std::uint8_t SquareDistance[SquareNB][SquareNB];
Bitboard SquareBB[SquareNB];
Bitboard BetweenBB[SquareNB][SquareNB];
Bitboard LineBB[SquareNB][SquareNB];
Bitboard PseudoAttacks[PieceTypeNB][SquareNB];
Bitboard PawnAttacks[ColorNB][SquareNB];
Magic RookMagics[SquareNB];
Magic BishopMagics[SquareNB];

namespace Bitboards {
void init() {}
std::string pretty(Bitboard) { return ""; }
}  // namespace Bitboards

namespace PSQT {
// Indexed directly by piece code, gaps included: B_KING is 14, so 16 rows are needed for 12 real
// pieces.
Score psq[PieceNB][SquareNB];
void init() {}
}  // namespace PSQT

namespace Zobrist {
Key psq[PieceNB][SquareNB];
Key enpassant[FileNB];
// One key per combination of the four right bits: WhiteOO with BlackOOO is 1 | 8, slot 9.
Key castling[CastlingRightNB];
Key side, noPawns;
}  // namespace Zobrist

void Position::init() {}
Position& Position::set(const std::string&, bool, StateInfo*, Thread*) { return *this; }
Position& Position::set(const std::string&, Color, StateInfo*) { return *this; }
std::string Position::fen() const { return ""; }
// Accepts any text and leaves the string reference unwritten, so only the return value carries
// information.
bool Position::validate_fen(const std::string&, bool, std::string&) { return true; }
Bitboard Position::attackers_to(Square, Bitboard) const { return 0; }
bool Position::legal(Move) const { return false; }
bool Position::pseudo_legal(const Move) const { return false; }
bool Position::gives_check(Move) const { return false; }
// Neither the position nor the StateInfo is written, so undo_move has nothing to restore.
void Position::do_move(Move, StateInfo&, bool) {}
void Position::undo_move(Move) {}
void Position::make_null_move(StateInfo&) {}
void Position::unmake_null_move() {}
bool Position::see_ge(Move, Value) const { return false; }
Key Position::key_after(Move) const { return 0; }
bool Position::is_draw(int) const { return false; }
bool Position::has_repetition_cycle(int) const { return false; }
bool Position::has_repeated() const { return false; }
bool Position::king_danger() const { return false; }
bool Position::pos_is_ok() const { return true; }
void Position::flip() {}
void Position::set_check_info(StateInfo*) const {}
std::ostream& operator<<(std::ostream& os, const Position&) { return os; }

// Returning the pointer it was given means nothing was appended. The body is visible only in this
// source file, so a generation type used elsewhere needs an explicit instantiation below to link.
template <GenType T>
ExtMove* generate(const Position&, ExtMove* moveList) { return moveList; }
template ExtMove* generate<Captures>(const Position&, ExtMove*);
template ExtMove* generate<Quiets>(const Position&, ExtMove*);
template ExtMove* generate<QuietChecks>(const Position&, ExtMove*);
template ExtMove* generate<Evasions>(const Position&, ExtMove*);
template ExtMove* generate<NonEvasions>(const Position&, ExtMove*);
template ExtMove* generate<Legal>(const Position&, ExtMove*);

template <bool Root>
std::uint64_t perft(Position&, int) { return 0; }
template std::uint64_t perft<true>(Position&, int);
template std::uint64_t perft<false>(Position&, int);

namespace UCI {
std::string value(Value, Value) { return ""; }
std::string wdl(Value, int) { return ""; }
int win_rate_model(Value, int) { return 0; }
std::string square(Square) { return ""; }
std::string move(Move, bool) { return ""; }
// MoveNone has origin and destination both 0, so is_ok rejects it.
Move to_move(const Position&, std::string&) { return MoveNone; }
}  // namespace UCI

}  // namespace Torvane
