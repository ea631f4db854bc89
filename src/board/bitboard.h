#pragma once

// Square sets and the precomputed geometry under the board: distances, line and
// between sets, leaper attacks and magic-bitboard slider attacks. Everything is
// built once by Bitboards::init and read-only afterwards.

#include <string>

#include "board/types.h"

namespace Torvane {

namespace Bitboards {
void init();
// An 8x8 picture of a set, rank 8 first; for debugging.
std::string pretty(Bitboard b);
}  // namespace Bitboards

constexpr Bitboard AllSquares = ~Bitboard(0);
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileBBB = FileABB << 1;
constexpr Bitboard FileCBB = FileABB << 2;
constexpr Bitboard FileDBB = FileABB << 3;
constexpr Bitboard FileEBB = FileABB << 4;
constexpr Bitboard FileFBB = FileABB << 5;
constexpr Bitboard FileGBB = FileABB << 6;
constexpr Bitboard FileHBB = FileABB << 7;

constexpr Bitboard Rank1BB = 0xFF;
constexpr Bitboard Rank2BB = Rank1BB << (8 * 1);
constexpr Bitboard Rank3BB = Rank1BB << (8 * 2);
constexpr Bitboard Rank4BB = Rank1BB << (8 * 3);
constexpr Bitboard Rank5BB = Rank1BB << (8 * 4);
constexpr Bitboard Rank6BB = Rank1BB << (8 * 5);
constexpr Bitboard Rank7BB = Rank1BB << (8 * 6);
constexpr Bitboard Rank8BB = Rank1BB << (8 * 7);

constexpr Bitboard NotFileABB = 0xFEFEFEFEFEFEFEFEULL;
constexpr Bitboard NotFileHBB = 0x7F7F7F7F7F7F7F7FULL;

constexpr Bitboard QueenSideBB = FileABB | FileBBB | FileCBB | FileDBB;
constexpr Bitboard CenterFilesBB = FileCBB | FileDBB | FileEBB | FileFBB;
constexpr Bitboard KingSideBB = FileEBB | FileFBB | FileGBB | FileHBB;
constexpr Bitboard CenterBB = (FileDBB | FileEBB) & (Rank4BB | Rank5BB);

extern std::uint8_t SquareDistance[SquareNB][SquareNB];

extern Bitboard SquareBB[SquareNB];
extern Bitboard BetweenBB[SquareNB][SquareNB];
extern Bitboard LineBB[SquareNB][SquareNB];
extern Bitboard PseudoAttacks[PieceTypeNB][SquareNB];
extern Bitboard PawnAttacks[ColorNB][SquareNB];

// Magic lookup record of one square for one slider type.
struct Magic {
  Bitboard mask;
  Bitboard magic;
  Bitboard* attacks;
  unsigned shift;

  unsigned index(Bitboard occupied) const {
    return unsigned(((occupied & mask) * magic) >> shift);
  }
};

extern Magic RookMagics[SquareNB];
extern Magic BishopMagics[SquareNB];

inline Bitboard square_bb(Square s) {
  assert(is_ok(s));
  return SquareBB[s];
}

// Mixed operators of squares and sets.
inline Bitboard operator&(Bitboard b, Square s) { return b & square_bb(s); }
inline Bitboard operator|(Bitboard b, Square s) { return b | square_bb(s); }
inline Bitboard operator^(Bitboard b, Square s) { return b ^ square_bb(s); }
inline Bitboard& operator|=(Bitboard& b, Square s) { return b |= square_bb(s); }
inline Bitboard& operator^=(Bitboard& b, Square s) { return b ^= square_bb(s); }
inline Bitboard operator&(Square s, Bitboard b) { return b & s; }
inline Bitboard operator|(Square s, Bitboard b) { return b | s; }
inline Bitboard operator^(Square s, Bitboard b) { return b ^ s; }
inline Bitboard operator|(Square s1, Square s2) { return square_bb(s1) | s2; }

constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }

// Two squares have opposite colours when the sum of their coordinates differs in parity.
constexpr bool opposite_colors(Square s1, Square s2) {
  return (int(s1) + int(rank_of(s1)) + int(s2) + int(rank_of(s2))) & 1;
}

constexpr Bitboard rank_bb(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard rank_bb(Square s) { return rank_bb(rank_of(s)); }
constexpr Bitboard file_bb(File f) { return FileABB << f; }
constexpr Bitboard file_bb(Square s) { return file_bb(file_of(s)); }

// Moves every square of a set one step in direction D; steps off the board vanish.
template <Direction D>
constexpr Bitboard shift(Bitboard b) {
  return D == North ? b << 8
       : D == South ? b >> 8
       : D == North + North ? b << 16
       : D == South + South ? b >> 16
       : D == East ? (b & NotFileHBB) << 1
       : D == West ? (b & NotFileABB) >> 1
       : D == NorthEast ? (b & NotFileHBB) << 9
       : D == NorthWest ? (b & NotFileABB) << 7
       : D == SouthEast ? (b & NotFileHBB) >> 7
       : D == SouthWest ? (b & NotFileABB) >> 9
       : 0;
}

// Squares attacked by the pawns of colour C.
template <Color C>
constexpr Bitboard pawn_attacks_bb(Bitboard b) {
  return C == WHITE ? shift<NorthWest>(b) | shift<NorthEast>(b)
                    : shift<SouthWest>(b) | shift<SouthEast>(b);
}

inline Bitboard pawn_attacks_bb(Color c, Square s) {
  assert(is_ok(s));
  return PawnAttacks[c][s];
}

// Squares attacked by two pawns of colour C.
template <Color C>
constexpr Bitboard pawn_double_attacks_bb(Bitboard b) {
  return C == WHITE ? shift<NorthWest>(b) & shift<NorthEast>(b)
                    : shift<SouthWest>(b) & shift<SouthEast>(b);
}

constexpr Bitboard adjacent_files_bb(Square s) {
  return shift<East>(file_bb(s)) | shift<West>(file_bb(s));
}

// The whole line through two aligned squares (edge to edge), or 0.
inline Bitboard line_bb(Square s1, Square s2) {
  assert(is_ok(s1) && is_ok(s2));
  return LineBB[s1][s2];
}

// Squares strictly between s1 and s2 plus s2 itself; just s2 when not aligned.
inline Bitboard between_bb(Square s1, Square s2) {
  assert(is_ok(s1) && is_ok(s2));
  return BetweenBB[s1][s2];
}

// Ranks in front of a rank, from the point of view of colour c.
constexpr Bitboard forward_ranks_bb(Color c, Square s) {
  return c == WHITE ? ~Rank1BB << 8 * relative_rank(WHITE, s)
                    : ~Rank8BB >> 8 * relative_rank(BLACK, s);
}

constexpr Bitboard forward_file_bb(Color c, Square s) {
  return forward_ranks_bb(c, s) & file_bb(s);
}

constexpr Bitboard pawn_attack_span(Color c, Square s) {
  return forward_ranks_bb(c, s) & adjacent_files_bb(s);
}

constexpr Bitboard passed_pawn_span(Color c, Square s) {
  return pawn_attack_span(c, s) | forward_file_bb(c, s);
}

inline bool aligned(Square s1, Square s2, Square s3) { return line_bb(s1, s2) & s3; }

template <typename T1 = Square>
inline int distance(Square x, Square y);
template <>
inline int distance<File>(Square x, Square y) {
  int d = file_of(x) - file_of(y);
  return d < 0 ? -d : d;
}
template <>
inline int distance<Rank>(Square x, Square y) {
  int d = rank_of(x) - rank_of(y);
  return d < 0 ? -d : d;
}
template <>
inline int distance<Square>(Square x, Square y) {
  return SquareDistance[x][y];
}

inline int edge_distance(File f) { return f < FileNB - 1 - f ? f : FileNB - 1 - f; }
inline int edge_distance(Rank r) { return r < RankNB - 1 - r ? r : RankNB - 1 - r; }

// Attacks of a piece type other than the pawn from s, on an empty board.
template <PieceType Pt>
inline Bitboard attacks_bb(Square s) {
  static_assert(Pt != PAWN, "pawn attacks depend on the colour");
  assert(is_ok(s));
  return PseudoAttacks[Pt][s];
}

// Attacks of a piece type other than the pawn from s over an occupancy.
template <PieceType Pt>
inline Bitboard attacks_bb(Square s, Bitboard occupied) {
  static_assert(Pt != PAWN, "pawn attacks depend on the colour");
  assert(is_ok(s));
  switch (Pt) {
    case BISHOP: return BishopMagics[s].attacks[BishopMagics[s].index(occupied)];
    case ROOK: return RookMagics[s].attacks[RookMagics[s].index(occupied)];
    case QUEEN: return attacks_bb<BISHOP>(s, occupied) | attacks_bb<ROOK>(s, occupied);
    default: return PseudoAttacks[Pt][s];
  }
}

inline Bitboard attacks_bb(PieceType pt, Square s, Bitboard occupied) {
  assert(pt != PAWN && is_ok(s));
  switch (pt) {
    case BISHOP: return attacks_bb<BISHOP>(s, occupied);
    case ROOK: return attacks_bb<ROOK>(s, occupied);
    case QUEEN: return attacks_bb<BISHOP>(s, occupied) | attacks_bb<ROOK>(s, occupied);
    default: return PseudoAttacks[pt][s];
  }
}

inline int popcount(Bitboard b) { return __builtin_popcountll(b); }

inline Square lsb(Bitboard b) {
  assert(b);
  return Square(__builtin_ctzll(b));
}

inline Square msb(Bitboard b) {
  assert(b);
  return Square(63 ^ __builtin_clzll(b));
}

// The least significant square of the set, removed from it.
inline Square pop_lsb(Bitboard& b) {
  assert(b);
  const Square s = lsb(b);
  b &= b - 1;
  return s;
}

// The square of the set most advanced for colour c.
inline Square frontmost_sq(Color c, Bitboard b) { return c == WHITE ? msb(b) : lsb(b); }

}  // namespace Torvane
