// Geometry tables, magic attack lookup, bit operations and the packed Score.

#include <gtest/gtest.h>

#include <initializer_list>

#include "board/bitboard.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

// Checks the precomputed tables and small helpers of the board layer, either against hand-worked
// squares and numbers or against a second, slower computation. Expected sets are built from square
// lists, and slider attacks are recomputed by walking rays one step at a time. The tests only read
// the shared tables RookMagics, BishopMagics, BetweenBB, LineBB, PseudoAttacks and PawnAttacks, so
// these must be filled before the first test runs. Each test is independent of the others.
Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list) b |= s;
  return b;
}

// Reference ray walk, independent of the magic tables.
Bitboard slow_slider(PieceType pt, Square s, Bitboard occupied) {
  const int rook[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
  const int bishop[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  Bitboard result = 0;
  for (int d = 0; d < 4; ++d) {
    // Any type but ROOK walks the diagonals, so a queen has to be composed from two calls.
    const int df = pt == ROOK ? rook[d][0] : bishop[d][0];
    const int dr = pt == ROOK ? rook[d][1] : bishop[d][1];
    // Starting one step away leaves s itself out, and bounding file and rank separately keeps a
    // ray from wrapping round the board edge.
    for (int f = file_of(s) + df, r = rank_of(s) + dr; f >= 0 && f < 8 && r >= 0 && r < 8; f += df, r += dr) {
      const Square t = make_square(File(f), Rank(r));
      result |= t;
      // The blocker is added before the walk stops, whatever its colour, so a ray includes the
      // first occupied square.
      if (occupied & t) break;
    }
  }
  return result;
}

TEST(Bitboards, MagicMaskSizes) {
  // Masks leave out the last square of each ray, since a piece there cannot shorten it. A rook on
  // D4 has 5 relevant squares on the file and 5 on the rank, 10 in all; on A1 it has 6 + 6 = 12.
  struct Case { PieceType pt; Square s; int bits; } cases[] = {
      {ROOK, A1, 12}, {ROOK, D4, 10}, {ROOK, H8, 12}, {ROOK, E1, 11},
      {BISHOP, D4, 9}, {BISHOP, A1, 6}, {BISHOP, B1, 5}};
  for (const auto& c : cases) {
    const Magic& m = (c.pt == ROOK ? RookMagics : BishopMagics)[c.s];
    EXPECT_EQ(popcount(m.mask), c.bits) << int(c.pt) << " " << int(c.s);
    EXPECT_EQ(m.shift, unsigned(64 - c.bits));
  }
  // The slices tile the tables exactly.
  std::size_t rookTotal = 0, bishopTotal = 0;
  for (Square s = A1; s <= H8; ++s) {
    // Each square needs one entry per subset of its mask: 4 corners * 4096 + 24 edge squares *
    // 2048 + 36 inner squares * 1024 = 102400.
    rookTotal += std::size_t(1) << popcount(RookMagics[s].mask);
    bishopTotal += std::size_t(1) << popcount(BishopMagics[s].mask);
  }
  EXPECT_EQ(rookTotal, 102400u);
  EXPECT_EQ(bishopTotal, 5248u);
  // The end of the H8 slice lies one full table past the start of the A1 slice.
  EXPECT_EQ(RookMagics[H8].attacks + (1 << popcount(RookMagics[H8].mask)) - RookMagics[A1].attacks, 102400);
}

TEST(Bitboards, MagicLookupMatchesRayWalkOnRandomOccupancies) {
  PRNG rng(12345);
  for (Square s = A1; s <= H8; ++s)
    for (int i = 0; i < 200; ++i) {
      // ANDing two draws leaves about a quarter of the squares occupied, so rays of varied length
      // occur.
      const Bitboard occ = rng.rand<Bitboard>() & rng.rand<Bitboard>();
      ASSERT_EQ(attacks_bb<ROOK>(s, occ), slow_slider(ROOK, s, occ)) << int(s);
      ASSERT_EQ(attacks_bb<BISHOP>(s, occ), slow_slider(BISHOP, s, occ)) << int(s);
      ASSERT_EQ(attacks_bb<QUEEN>(s, occ), slow_slider(ROOK, s, occ) | slow_slider(BISHOP, s, occ));
      ASSERT_EQ(attacks_bb(ROOK, s, occ), attacks_bb<ROOK>(s, occ));
    }
}

TEST(Bitboards, WorkedGeometryExamples) {
  // The first square is excluded and the second included; unaligned squares give just the second.
  EXPECT_EQ(BetweenBB[A1][H8], squares({B2, C3, D4, E5, F6, G7, H8}));
  EXPECT_EQ(BetweenBB[A1][B3], squares({B3}));
  EXPECT_EQ(BetweenBB[E4][E4], squares({E4}));
  EXPECT_EQ(BetweenBB[E1][E4], squares({E2, E3, E4}));
  EXPECT_EQ(LineBB[A1][C3], squares({A1, B2, C3, D4, E5, F6, G7, H8}));
  EXPECT_EQ(LineBB[A1][B3], 0u);
  EXPECT_EQ(LineBB[E4][E4], 0u);
  EXPECT_EQ(LineBB[B1][G1], Rank1BB);
  EXPECT_TRUE(aligned(A1, C3, H8));
  EXPECT_FALSE(aligned(A1, C3, H7));

  EXPECT_EQ(PseudoAttacks[KNIGHT][A1], squares({B3, C2}));
  EXPECT_EQ(PseudoAttacks[KING][H1], squares({G1, G2, H2}));
  EXPECT_EQ(PseudoAttacks[KNIGHT][H4], squares({G2, F3, F5, G6}));
  EXPECT_EQ(PseudoAttacks[PAWN][E4], 0u);
  for (Square s = A1; s <= H8; ++s) {
    // An inner file or rank offers 3 choices, an edge one 2, less the king's own square: A1 gives
    // 2 * 2 - 1 = 3.
    EXPECT_EQ(popcount(PseudoAttacks[KING][s]), (file_of(s) % 7 ? 3 : 2) * (rank_of(s) % 7 ? 3 : 2) - 1);
    // A larger distance would reveal a jump wrapped across the edge.
    for (Bitboard b = PseudoAttacks[KNIGHT][s]; b;) EXPECT_EQ(distance(s, pop_lsb(b)), 2);
  }

  EXPECT_EQ(PawnAttacks[WHITE][A2], squares({B3}));
  EXPECT_EQ(PawnAttacks[WHITE][H8], 0u);
  EXPECT_EQ(PawnAttacks[BLACK][A1], 0u);
  EXPECT_EQ(PawnAttacks[BLACK][E5], squares({D4, F4}));
  EXPECT_EQ(PawnAttacks[WHITE][H2], squares({G3}));

  EXPECT_EQ(attacks_bb<ROOK>(A1, squares({B1, A2})), squares({B1, A2}));
  EXPECT_EQ(attacks_bb<ROOK>(A1, 0), (FileABB | Rank1BB) & ~squares({A1}));
  EXPECT_EQ(distance(A1, H8), 7);
  EXPECT_EQ(distance(C3, E2), 2);
}

TEST(Bitboards, BitOperationsAndShifts) {
  const Bitboard b = squares({C2, F5, H8});
  EXPECT_EQ(lsb(b), C2);
  EXPECT_EQ(msb(b), H8);
  EXPECT_EQ(popcount(b), 3);
  Bitboard c = b;
  EXPECT_EQ(pop_lsb(c), C2);
  EXPECT_EQ(c, squares({F5, H8}));
  EXPECT_TRUE(more_than_one(c));
  EXPECT_FALSE(more_than_one(squares({H8})));
  EXPECT_FALSE(more_than_one(0));

  EXPECT_EQ(shift<East>(FileHBB), 0u);
  EXPECT_EQ(shift<West>(FileABB), 0u);
  // H4 falls off the board; without masking it would wrap to A6.
  EXPECT_EQ(shift<NorthEast>(squares({H4, A4})), squares({B5}));
  EXPECT_EQ(shift<SouthWest>(squares({A4, B4})), squares({A3}));
  EXPECT_EQ(shift<North>(Rank8BB), 0u);
  EXPECT_EQ(shift<North + North>(Rank2BB), Rank4BB);
  EXPECT_EQ(shift<South + South>(Rank7BB), Rank5BB);
  EXPECT_EQ(pawn_attacks_bb<WHITE>(squares({A2, H2})), squares({B3, G3}));

  EXPECT_TRUE(opposite_colors(A1, B1));
  EXPECT_FALSE(opposite_colors(A1, H8));
  EXPECT_TRUE(opposite_colors(C1, F1));
}

TEST(Types, PackedScoreAndMoves) {
  // Mixed signs matter because a negative lower half borrows from the upper one, which reading
  // must undo.
  struct Case { int mg, eg; } cases[] = {{-1, 1}, {1, -1}, {-32000, 32000}, {0, -5}, {126, 208}, {-689, -789}};
  for (const auto& c : cases) {
    const Score s = make_score(c.mg, c.eg);
    EXPECT_EQ(mg_value(s), c.mg);
    EXPECT_EQ(eg_value(s), c.eg);
    EXPECT_EQ(mg_value(-s), -c.mg);
    EXPECT_EQ(eg_value(-s), -c.eg);
  }
  const Score sum = make_score(10, -20) + make_score(-30, 5);
  EXPECT_EQ(mg_value(sum), -20);
  EXPECT_EQ(eg_value(sum), -15);
  EXPECT_EQ(mg_value(make_score(7, -9) * 3), 21);
  EXPECT_EQ(eg_value(make_score(7, -9) * 3), -27);
  EXPECT_EQ(mg_value(make_score(-7, 9) / 2), -3);  // truncation toward zero per half
  EXPECT_EQ(eg_value(make_score(-7, 9) / 2), 4);

  EXPECT_FALSE(is_ok(MoveNull));
  EXPECT_FALSE(is_ok(MoveNone));
  EXPECT_EQ(int(MoveNull), 65);
  const Move m = make<Promotion>(E7, F8, ROOK);
  EXPECT_EQ(from_sq(m), E7);
  EXPECT_EQ(to_sq(m), F8);
  EXPECT_EQ(type_of(m), Promotion);
  EXPECT_EQ(promotion_type(m), ROOK);
  // Destination takes bits 0-5, origin 6-11, promotion piece 12-13 and move type 14-15: E7 = 52
  // and F8 = 61 give 0x6D3D.
  EXPECT_EQ(int(m), 0x4000 | (2 << 12) | (int(E7) << 6) | int(F8));
  EXPECT_EQ(from_to(m), E7 * 64 + F8);
  // Castling is stored as the king moving to its own rook's square, not to G1.
  EXPECT_EQ(int(make<Castling>(E1, H1)), 0xC000 | (int(E1) << 6) | int(H1));
  EXPECT_EQ(int(make<EnPassant>(E5, D6)), 0x8000 | (int(E5) << 6) | int(D6));

  EXPECT_EQ(ValueMateInMaxPly, 31755);
  EXPECT_EQ(ValueTbWinInMaxPly, 31510);
  EXPECT_EQ(make_piece(BLACK, KNIGHT), B_KNIGHT);
  EXPECT_EQ(~W_QUEEN, B_QUEEN);
  EXPECT_EQ(flip_rank(B1), B8);
  EXPECT_EQ(PieceToChar[B_KING], 'k');
  EXPECT_EQ((BLACK & KingSide), BlackOO);
}

TEST(Types, PrngStreamIsTheXorshiftStar) {
  // First output for seed 1, worked by hand from the shift-xor-multiply steps.
  std::uint64_t s = 1;
  // Seed 1 becomes 33554433 here: only the left shift changes it. The product below wraps modulo
  // 2^64.
  s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
  PRNG rng(1);
  EXPECT_EQ(rng.rand<std::uint64_t>(), s * 0x2545F4914F6CDD1DULL);
}

}  // namespace
}  // namespace Torvane::Test
