#pragma once

// One chess position with its chain of per-ply state records: piece placement,
// castling geometry, hash keys, check information and the piece-square score,
// all kept incrementally by do_move/undo_move.

#include <deque>
#include <memory>
#include <string>

#include "board/bitboard.h"
#include "board/psqt.h"
#include "board/types.h"
#include "eval/nnue/nnue_accumulator.h"

namespace Torvane {

class Thread;

namespace Zobrist {
extern Key psq[PieceNB][SquareNB];
extern Key enpassant[FileNB];
extern Key castling[CastlingRightNB];
extern Key side;
extern Key noPawns;
}  // namespace Zobrist

// Piece changes of the move that led to a state, for the network's feature update.
// Filled whichever evaluation is in use (a few stores per move), so that the
// board need not know which one that is.
struct DirtyPiece {
  int count;
  Piece piece[3];
  Square from[3];  // SquareNone when the piece is added to the board
  Square to[3];    // SquareNone when the piece leaves the board
};

// Per-ply state. Fields up to epSquare are copied when a move is made, the rest
// is recomputed.
struct StateInfo {
  // Copied when making a move
  Key pawnKey;
  Key materialKey;
  Value nonPawnMaterial[ColorNB];
  int castlingRights;
  int halfmoveClock;
  int pliesSinceNull;
  Square epSquare;

  // Recomputed when making a move
  Key key;
  Bitboard checkers;
  StateInfo* previous;
  Bitboard kingBlockers[ColorNB];
  Bitboard pinners[ColorNB];
  Bitboard checkSquares[PieceTypeNB];
  Piece capturedPiece;
  int repetition;

  // Network accumulator; make_null_move copies everything before it.
  Eval::NNUE::Accumulator accumulator;
  DirtyPiece dirtyPiece;
};

// The state records behind the command loop's position. A deque keeps the
// records in place when it grows, since each points to its predecessor.
using StateListPtr = std::unique_ptr<std::deque<StateInfo>>;

// The initial position of a standard game.
constexpr const char* StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

class Position {
 public:
  static void init();

  // Move making warms up two cache lines that the layers above the board read
  // right after it: the hash table slot of the position after a null move, and
  // the owning thread's material-table slot after a capture. Only those layers
  // know the addresses, so they install the functions that prefetch them (while
  // no search runs); until then nothing is prefetched.
  struct PrefetchHooks {
    void (*hashSlot)(Key key);
    void (*materialSlot)(Thread* owner, Key materialKey);
  };
  static void set_prefetch_hooks(const PrefetchHooks& hooks);

  Position() = default;
  Position(const Position&) = default;
  Position& operator=(const Position&) = default;

  // FEN in and out. set trusts its input apart from the counters; callers that
  // read untrusted text check it with validate_fen first.
  Position& set(const std::string& fenStr, bool isChess960, StateInfo* si, Thread* th);
  Position& set(const std::string& code, Color c, StateInfo* si);
  std::string fen() const;

  // Checks that a FEN describes a position the board can hold safely. On
  // failure, reason says what is wrong (for "info string Invalid FEN: ").
  static bool validate_fen(const std::string& fenStr, bool isChess960, std::string& reason);

  // Piece placement
  Bitboard pieces(PieceType pt = ALL_PIECES) const;
  Bitboard pieces(PieceType pt1, PieceType pt2) const;
  Bitboard pieces(Color c) const;
  Bitboard pieces(Color c, PieceType pt) const;
  Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const;
  Piece piece_on(Square s) const;
  Square ep_square() const;
  bool empty(Square s) const;
  template <PieceType Pt> int count(Color c) const;
  template <PieceType Pt> int count() const;
  int count(Piece pc) const;
  template <PieceType Pt> Square square(Color c) const;
  Square king_square(Color c) const;
  bool is_on_semiopen_file(Color c, Square s) const;

  // Castling
  int castling_rights(Color c) const;
  bool can_castle(CastlingRights cr) const;
  bool castling_impeded(CastlingRights cr) const;
  Square castling_rook_square(CastlingRights cr) const;

  // Checking
  Bitboard checkers() const;
  Bitboard blockers_for_king(Color c) const;
  Bitboard pinners(Color c) const;
  Bitboard check_squares(PieceType pt) const;
  bool is_discovered_check_on_king(Color c, Move m) const;

  // Attacks to/from a given square
  Bitboard attackers_to(Square s) const;
  Bitboard attackers_to(Square s, Bitboard occupied) const;
  template <PieceType Pt> Bitboard attacks_by(Color c) const;

  // Properties of moves
  bool legal(Move m) const;
  bool pseudo_legal(const Move m) const;
  bool capture(Move m) const;
  bool capture_or_promotion(Move m) const;
  bool gives_check(Move m) const;
  Piece moved_piece(Move m) const;
  Piece captured_piece() const;

  // Pawns
  bool pawn_passed(Color c, Square s) const;

  // Doing and undoing moves
  void do_move(Move m, StateInfo& newSt);
  void do_move(Move m, StateInfo& newSt, bool givesCheck);
  void undo_move(Move m);
  void do_null_move(StateInfo& newSt) { make_null_move(newSt); }
  void undo_null_move() { unmake_null_move(); }
  void make_null_move(StateInfo& newSt);
  void unmake_null_move();

  // Static exchange evaluation
  bool see_ge(Move m, Value threshold = ValueZero) const;

  // Hash keys
  Key key() const;
  Key hash_key() const;
  Key key_after(Move m) const;
  Key material_key() const;
  Key pawn_key() const;

  // Other properties of the position
  Color side_to_move() const;
  int game_ply() const;
  int ply_count() const { return plyCount; }
  bool is_chess960() const;
  Thread* this_thread() const;
  bool is_draw(int ply) const;
  bool has_repetition_cycle(int ply) const;
  bool has_game_cycle(int ply) const { return has_repetition_cycle(ply); }
  bool has_repeated() const;
  int rule50_count() const;
  int halfmove_clock() const { return st->halfmoveClock; }
  Score psq_score() const;
  Value non_pawn_material(Color c) const;
  Value non_pawn_material() const;
  bool opposite_bishops() const;
  bool king_danger() const;

  // Position consistency check, for debugging
  bool pos_is_ok() const;
  void flip();

  StateInfo* state() const;

  void put_piece(Piece pc, Square s);
  void remove_piece(Square s);

  // Fills kingBlockers, pinners and checkSquares of si from the placement.
  void set_check_info(StateInfo* si) const;

 private:
  // Initialisation helpers (used while setting up a position)
  void set_castling_right(Color c, Square rfrom);
  void set_state(StateInfo* si) const;

  // Other helpers
  void move_piece(Square from, Square to);
  template <bool Do>
  void do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto);

  // Data members
  Piece board[SquareNB];
  Bitboard typeBB[PieceTypeNB];
  Bitboard colorBB[ColorNB];
  int pieceCounts[PieceNB];
  int castlingMask[SquareNB];
  Square castlingRook[CastlingRightNB];
  Bitboard castlingPathBB[CastlingRightNB];
  Thread* owner;
  StateInfo* st;
  int plyCount;
  Color sideToMove;
  Score psqScore;
  bool chess960;
};

inline Color Position::side_to_move() const { return sideToMove; }

inline Piece Position::piece_on(Square s) const {
  assert(is_ok(s));
  return board[s];
}

inline bool Position::empty(Square s) const { return piece_on(s) == NO_PIECE; }

inline Piece Position::moved_piece(Move m) const { return piece_on(from_sq(m)); }

inline Bitboard Position::pieces(PieceType pt) const { return typeBB[pt]; }

inline Bitboard Position::pieces(PieceType pt1, PieceType pt2) const {
  return typeBB[pt1] | typeBB[pt2];
}

inline Bitboard Position::pieces(Color c) const { return colorBB[c]; }

inline Bitboard Position::pieces(Color c, PieceType pt) const { return colorBB[c] & typeBB[pt]; }

inline Bitboard Position::pieces(Color c, PieceType pt1, PieceType pt2) const {
  return colorBB[c] & (typeBB[pt1] | typeBB[pt2]);
}

template <PieceType Pt>
inline int Position::count(Color c) const {
  return pieceCounts[make_piece(c, Pt)];
}

template <PieceType Pt>
inline int Position::count() const {
  return count<Pt>(WHITE) + count<Pt>(BLACK);
}

inline int Position::count(Piece pc) const { return pieceCounts[pc]; }

template <PieceType Pt>
inline Square Position::square(Color c) const {
  assert(count<Pt>(c) == 1);
  return lsb(pieces(c, Pt));
}

inline Square Position::king_square(Color c) const { return lsb(pieces(c, KING)); }

inline Square Position::ep_square() const { return st->epSquare; }

inline bool Position::is_on_semiopen_file(Color c, Square s) const {
  return !(pieces(c, PAWN) & file_bb(s));
}

inline bool Position::can_castle(CastlingRights cr) const { return st->castlingRights & cr; }

inline int Position::castling_rights(Color c) const { return c & CastlingRights(st->castlingRights); }

inline bool Position::castling_impeded(CastlingRights cr) const {
  assert(cr == WhiteOO || cr == WhiteOOO || cr == BlackOO || cr == BlackOOO);
  return pieces() & castlingPathBB[cr];
}

inline Square Position::castling_rook_square(CastlingRights cr) const {
  assert(cr == WhiteOO || cr == WhiteOOO || cr == BlackOO || cr == BlackOOO);
  return castlingRook[cr];
}

inline Bitboard Position::attackers_to(Square s) const { return attackers_to(s, pieces()); }

template <PieceType Pt>
inline Bitboard Position::attacks_by(Color c) const {
  if (Pt == PAWN)
    return c == WHITE ? pawn_attacks_bb<WHITE>(pieces(WHITE, PAWN))
                      : pawn_attacks_bb<BLACK>(pieces(BLACK, PAWN));
  Bitboard threats = 0;
  Bitboard attackers = pieces(c, Pt);
  while (attackers) threats |= attacks_bb<Pt>(pop_lsb(attackers), pieces());
  return threats;
}

inline Bitboard Position::checkers() const { return st->checkers; }

inline Bitboard Position::blockers_for_king(Color c) const { return st->kingBlockers[c]; }

inline Bitboard Position::pinners(Color c) const { return st->pinners[c]; }

inline Bitboard Position::check_squares(PieceType pt) const { return st->checkSquares[pt]; }

inline bool Position::is_discovered_check_on_king(Color c, Move m) const {
  return st->kingBlockers[c] & from_sq(m);
}

inline bool Position::pawn_passed(Color c, Square s) const {
  return !(pieces(~c, PAWN) & passed_pawn_span(c, s));
}

inline Key Position::key() const { return st->key; }

inline Key Position::hash_key() const {
  return st->halfmoveClock < 14 ? st->key : st->key ^ make_key((st->halfmoveClock - 14) / 8);
}

inline Key Position::pawn_key() const { return st->pawnKey; }

inline Key Position::material_key() const { return st->materialKey; }

inline Score Position::psq_score() const { return psqScore; }

inline Value Position::non_pawn_material(Color c) const { return st->nonPawnMaterial[c]; }

inline Value Position::non_pawn_material() const {
  return non_pawn_material(WHITE) + non_pawn_material(BLACK);
}

inline int Position::game_ply() const { return plyCount; }

inline int Position::rule50_count() const { return st->halfmoveClock; }

inline bool Position::opposite_bishops() const {
  return count<BISHOP>(WHITE) == 1 && count<BISHOP>(BLACK) == 1 &&
         opposite_colors(square<BISHOP>(WHITE), square<BISHOP>(BLACK));
}

inline bool Position::is_chess960() const { return chess960; }

inline bool Position::capture_or_promotion(Move m) const {
  assert(is_ok(m));
  return type_of(m) != Normal ? type_of(m) != Castling : !empty(to_sq(m));
}

inline bool Position::capture(Move m) const {
  assert(is_ok(m));
  // Castling is encoded as "king captures rook".
  return (!empty(to_sq(m)) && type_of(m) != Castling) || type_of(m) == EnPassant;
}

inline Piece Position::captured_piece() const { return st->capturedPiece; }

inline Thread* Position::this_thread() const { return owner; }

inline StateInfo* Position::state() const { return st; }

inline void Position::put_piece(Piece pc, Square s) {
  board[s] = pc;
  typeBB[ALL_PIECES] |= typeBB[type_of(pc)] |= s;
  colorBB[color_of(pc)] |= s;
  pieceCounts[pc]++;
  pieceCounts[make_piece(color_of(pc), ALL_PIECES)]++;
  psqScore += PSQT::psq[pc][s];
}

inline void Position::remove_piece(Square s) {
  Piece pc = board[s];
  typeBB[ALL_PIECES] ^= s;
  typeBB[type_of(pc)] ^= s;
  colorBB[color_of(pc)] ^= s;
  board[s] = NO_PIECE;
  pieceCounts[pc]--;
  pieceCounts[make_piece(color_of(pc), ALL_PIECES)]--;
  psqScore -= PSQT::psq[pc][s];
}

inline void Position::move_piece(Square from, Square to) {
  Piece pc = board[from];
  Bitboard fromTo = from | to;
  typeBB[ALL_PIECES] ^= fromTo;
  typeBB[type_of(pc)] ^= fromTo;
  colorBB[color_of(pc)] ^= fromTo;
  board[from] = NO_PIECE;
  board[to] = pc;
  psqScore += PSQT::psq[pc][to] - PSQT::psq[pc][from];
}

inline void Position::do_move(Move m, StateInfo& newSt) { do_move(m, newSt, gives_check(m)); }

}  // namespace Torvane
