#pragma once

// Value types shared by the whole engine: colours, pieces, squares, moves,
// packed middlegame/endgame scores, evaluation values, depths and bounds.

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace Torvane {

using Key = std::uint64_t;
using Bitboard = std::uint64_t;

constexpr int MaxMoves = 256;
constexpr int MaxPly = 245;

// ---------------------------------------------------------------------------
// Colours, piece types and pieces

enum Color : int { WHITE = 0, BLACK = 1, ColorNB = 2 };

enum PieceType : int {
  NO_PIECE_TYPE = 0,
  ALL_PIECES = 0,
  PAWN = 1,
  KNIGHT = 2,
  BISHOP = 3,
  ROOK = 4,
  QUEEN = 5,
  KING = 6,
  PieceTypeNB = 8
};

// Piece = colour * 8 + type. Codes 0 and 8 double as the "all pieces of White /
// of Black" slots of the piece counters.
enum Piece : int {
  NO_PIECE = 0,
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING,
  PieceNB = 16
};

constexpr char PieceToChar[] = " PNBRQK  pnbrqk";

// ---------------------------------------------------------------------------
// Squares, files, ranks and directions

enum Square : int {
  A1, B1, C1, D1, E1, F1, G1, H1,
  A2, B2, C2, D2, E2, F2, G2, H2,
  A3, B3, C3, D3, E3, F3, G3, H3,
  A4, B4, C4, D4, E4, F4, G4, H4,
  A5, B5, C5, D5, E5, F5, G5, H5,
  A6, B6, C6, D6, E6, F6, G6, H6,
  A7, B7, C7, D7, E7, F7, G7, H7,
  A8, B8, C8, D8, E8, F8, G8, H8,
  SquareNone,
  SquareZero = 0,
  SquareNB = 64
};

enum File : int { FileA, FileB, FileC, FileD, FileE, FileF, FileG, FileH, FileNB };
enum Rank : int { Rank1, Rank2, Rank3, Rank4, Rank5, Rank6, Rank7, Rank8, RankNB };

enum Direction : int {
  North = 8,
  East = 1,
  South = -North,
  West = -East,
  NorthEast = North + East,
  SouthEast = South + East,
  SouthWest = South + West,
  NorthWest = North + West
};

// ---------------------------------------------------------------------------
// Castling rights

enum CastlingRights : int {
  NoCastling = 0,
  WhiteOO = 1,
  WhiteOOO = 2,
  BlackOO = 4,
  BlackOOO = 8,
  KingSide = WhiteOO | BlackOO,
  QueenSide = WhiteOOO | BlackOOO,
  WhiteCastling = WhiteOO | WhiteOOO,
  BlackCastling = BlackOO | BlackOOO,
  AnyCastling = WhiteCastling | BlackCastling,
  CastlingRightNB = 16
};

// ---------------------------------------------------------------------------
// Moves

enum MoveType : int {
  Normal = 0,
  Promotion = 1 << 14,
  EnPassant = 2 << 14,
  Castling = 3 << 14
};

// Bits 0-5 destination, 6-11 origin, 12-13 promotion type - KNIGHT, 14-15 MoveType.
enum Move : int { MoveNone = 0, MoveNull = 65 };

struct ExtMove {
  Move move;
  int value;

  operator Move() const { return move; }
  void operator=(Move m) { move = m; }

  // A bare ExtMove must not be compared as a move by accident.
  operator float() const = delete;
};

inline bool operator<(const ExtMove& f, const ExtMove& s) { return f.value < s.value; }

// ---------------------------------------------------------------------------
// Values, phases and scores

using Value = int;
using Depth = int;

constexpr Value ValueZero = 0;
constexpr Value ValueDraw = 0;
constexpr Value ValueKnownWin = 10000;
constexpr Value ValueMate = 32000;
constexpr Value ValueInfinite = 32001;
constexpr Value ValueNone = 32002;
constexpr Value ValueMateInMaxPly = ValueMate - MaxPly;
constexpr Value ValueMatedInMaxPly = -ValueMateInMaxPly;
constexpr Value ValueTbWinInMaxPly = ValueMateInMaxPly - MaxPly;
constexpr Value ValueTbLossInMaxPly = -ValueTbWinInMaxPly;

constexpr Value PawnValueMg = 126, PawnValueEg = 208;

// From here on a score means a decided game (a won tablebase root scores exactly
// this): such scores are shown, averaged and replaced as they are.
constexpr Value ValueDecisive = 95 * PawnValueEg;
constexpr Value KnightValueMg = 781, KnightValueEg = 854;
constexpr Value BishopValueMg = 825, BishopValueEg = 915;
constexpr Value RookValueMg = 1276, RookValueEg = 1380;
constexpr Value QueenValueMg = 2538, QueenValueEg = 2682;

constexpr Value MidgameLimit = 15258;
constexpr Value EndgameLimit = 3915;

enum Phase : int { MG = 0, EG = 1, PhaseNB = 2 };

constexpr Value PieceValue[PhaseNB][PieceNB] = {
    {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0,
     0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0},
    {0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0,
     0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0}};

enum ScaleFactor : int { ScaleFactorDraw = 0, ScaleFactorNormal = 64, ScaleFactorNone = 255 };

enum Bound : int { BoundNone = 0, BoundUpper = 1, BoundLower = 2, BoundExact = BoundUpper | BoundLower };

constexpr Depth DepthQsChecks = 0;
constexpr Depth DepthQsNoChecks = -1;
constexpr Depth DepthQsRecaptures = -5;
constexpr Depth DepthNone = -6;
constexpr Depth DepthOffset = -7;

// Middlegame half in the low 16 bits, endgame half above it; a negative
// middlegame half borrows one from the endgame half, which eg_value undoes.
enum Score : int { ScoreZero = 0 };

constexpr Score make_score(int mg, int eg) {
  return Score(int((unsigned int)eg << 16) + mg);
}

constexpr Value eg_value(Score s) {
  return Value(std::int16_t(std::uint16_t((unsigned(int(s)) + 0x8000u) >> 16)));
}

constexpr Value mg_value(Score s) { return Value(std::int16_t(std::uint16_t(unsigned(int(s))))); }

constexpr Score operator+(Score a, Score b) { return Score(int(a) + int(b)); }
constexpr Score operator-(Score a, Score b) { return Score(int(a) - int(b)); }
constexpr Score operator-(Score a) { return Score(-int(a)); }
inline Score& operator+=(Score& a, Score b) { return a = a + b; }
inline Score& operator-=(Score& a, Score b) { return a = a - b; }
inline Score operator*(Score s, int i) { return Score(int(s) * i); }
inline Score operator*(int i, Score s) { return s * i; }
constexpr Score operator/(Score s, int i) { return make_score(mg_value(s) / i, eg_value(s) / i); }
inline Score& operator*=(Score& s, int i) { return s = s * i; }
inline Score& operator/=(Score& s, int i) { return s = s / i; }
// Multiplying two scores is meaningless and would silently compile through int.
Score operator*(Score, Score) = delete;

// ---------------------------------------------------------------------------
// Arithmetic on the enumerations

#define VELMORA_ENUM_OPS(T)                                              \
  constexpr T operator+(T d1, int d2) { return T(int(d1) + d2); }        \
  constexpr T operator-(T d1, int d2) { return T(int(d1) - d2); }        \
  inline T& operator+=(T& d1, int d2) { return d1 = d1 + d2; }           \
  inline T& operator-=(T& d1, int d2) { return d1 = d1 - d2; }           \
  inline T& operator++(T& d) { return d = T(int(d) + 1); }               \
  inline T& operator--(T& d) { return d = T(int(d) - 1); }

VELMORA_ENUM_OPS(Square)
VELMORA_ENUM_OPS(File)
VELMORA_ENUM_OPS(Rank)
VELMORA_ENUM_OPS(Piece)
VELMORA_ENUM_OPS(PieceType)
VELMORA_ENUM_OPS(Color)

#undef VELMORA_ENUM_OPS

constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }
inline Square& operator+=(Square& s, Direction d) { return s = s + d; }
inline Square& operator-=(Square& s, Direction d) { return s = s - d; }
constexpr Direction operator+(Direction a, Direction b) { return Direction(int(a) + int(b)); }
constexpr Direction operator*(int i, Direction d) { return Direction(i * int(d)); }

constexpr Color operator~(Color c) { return Color(c ^ BLACK); }
// The same piece of the other colour.
constexpr Piece operator~(Piece pc) { return Piece(pc ^ 8); }

constexpr CastlingRights operator&(Color c, CastlingRights cr) {
  return CastlingRights((c == WHITE ? WhiteCastling : BlackCastling) & cr);
}
constexpr CastlingRights operator|(CastlingRights a, CastlingRights b) { return CastlingRights(int(a) | int(b)); }
constexpr CastlingRights operator&(CastlingRights a, CastlingRights b) { return CastlingRights(int(a) & int(b)); }
constexpr CastlingRights operator~(CastlingRights a) { return CastlingRights(~int(a) & AnyCastling); }

// ---------------------------------------------------------------------------
// Value helpers

constexpr Value mate_in(int ply) { return ValueMate - ply; }
constexpr Value mated_in(int ply) { return -ValueMate + ply; }

// ---------------------------------------------------------------------------
// Square and piece helpers

constexpr Square make_square(File f, Rank r) { return Square((r << 3) + f); }
constexpr Piece make_piece(Color c, PieceType pt) { return Piece((c << 3) + pt); }
constexpr PieceType type_of(Piece pc) { return PieceType(pc & 7); }
constexpr Color color_of(Piece pc) { return Color(pc >> 3); }

constexpr bool is_ok(Square s) { return s >= A1 && s <= H8; }
constexpr File file_of(Square s) { return File(s & 7); }
constexpr Rank rank_of(Square s) { return Rank(s >> 3); }

// Vertical mirror: the same square seen from Black.
constexpr Square flip_rank(Square s) { return Square(s ^ A8); }
constexpr Square flip_file(Square s) { return Square(s ^ H1); }

constexpr Square relative_square(Color c, Square s) { return Square(s ^ (c * 56)); }
constexpr Rank relative_rank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
constexpr Rank relative_rank(Color c, Square s) { return relative_rank(c, rank_of(s)); }

constexpr Direction pawn_push(Color c) { return c == WHITE ? North : South; }

// ---------------------------------------------------------------------------
// Move helpers

constexpr Square from_sq(Move m) { return Square((m >> 6) & 0x3F); }
constexpr Square to_sq(Move m) { return Square(m & 0x3F); }
// Origin * 64 + destination: the index of the from-to tables.
constexpr int from_to(Move m) { return m & 0xFFF; }
constexpr MoveType type_of(Move m) { return MoveType(m & (3 << 14)); }
constexpr PieceType promotion_type(Move m) { return PieceType(((m >> 12) & 3) + KNIGHT); }

constexpr Move make_move(Square from, Square to) { return Move((from << 6) + to); }

template <MoveType T>
constexpr Move make(Square from, Square to, PieceType pt = KNIGHT) {
  return Move(T + ((pt - KNIGHT) << 12) + (from << 6) + to);
}

// A real move has different origin and destination; MoveNone and MoveNull do not.
constexpr bool is_ok(Move m) { return from_sq(m) != to_sq(m); }

// Mixes a small integer into a hash key (an LCG step).
constexpr Key make_key(std::uint64_t seed) {
  return seed * 6364136223846793005ULL + 1442695040888963407ULL;
}

// ---------------------------------------------------------------------------
// Xorshift generator for magic numbers and hash keys: deterministic for a seed.

class PRNG {
 public:
  explicit PRNG(std::uint64_t seed) : s(seed) { assert(seed); }

  template <typename T>
  T rand() { return T(rand64()); }

  // Roughly one bit in eight set: the AND of three outputs, as magic candidates want.
  template <typename T>
  T sparse_rand() { return T(rand64() & rand64() & rand64()); }

 private:
  std::uint64_t s;

  std::uint64_t rand64() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
};

}  // namespace Torvane
