// Piece-square table entries and their symmetry.

#include <gtest/gtest.h>

#include "board/psqt.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

TEST(Psqt, WorkedEntries) {
  // Sums keep the piece value apart from the square's bonus: the queen on d1 expects 2538 + 4 =
  // 2542 for the middlegame and 2682 - 26 = 2656 for the endgame. The last three rows require zero
  // where the index stands for no piece.
  struct Case { Piece pc; Square s; int mg, eg; } cases[] = {
      {W_KNIGHT, B1, 689, 789},   {B_KNIGHT, B8, -689, -789}, {W_PAWN, E4, 165, 194},
      {W_KING, G1, 327, 45},      {W_KING, B1, 327, 45},      {W_QUEEN, D1, 2538 + 4, 2682 - 26},
      {W_ROOK, A8, 1276 - 17, 1380 + 18}, {W_PAWN, A2, 128, 200}, {W_PAWN, H7, 117, 215},
      {B_PAWN, E5, -165, -194},   {W_BISHOP, C1, 825 - 6, 915 - 26}, {W_PAWN, A1, 126, 208},
      {NO_PIECE, E4, 0, 0},       {Piece(7), E4, 0, 0},       {Piece(8), E4, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(mg_value(PSQT::psq[c.pc][c.s]), c.mg) << int(c.pc) << " " << int(c.s);
    EXPECT_EQ(eg_value(PSQT::psq[c.pc][c.s]), c.eg) << int(c.pc) << " " << int(c.s);
  }
}

TEST(Psqt, BlackIsTheNegatedMirrorAndPiecesAreSymmetric) {
  for (PieceType pt = PAWN; pt <= KING; ++pt)
    for (Square s = A1; s <= H8; ++s) {
      const Piece w = make_piece(WHITE, pt), b = make_piece(BLACK, pt);
      // A white pawn on e4 scores 165, 194, so a black pawn on e5 must score -165, -194.
      EXPECT_EQ(PSQT::psq[b][flip_rank(s)], -PSQT::psq[w][s]);
      // Pawn entries may differ between the two wings, so only the other pieces must match across
      // the files.
      if (pt != PAWN) {
        EXPECT_EQ(PSQT::psq[w][s], PSQT::psq[w][flip_file(s)]);
      }
    }
}

}  // namespace
}  // namespace Torvane::Test
