/*
 * Checks the table that says whether king and pawn beat a lone king, first against fixed totals
 * and hand-picked positions, then against Syzygy results. A probe treats the pawn's side as White
 * with the pawn on files a to d, so positions outside that form are mirrored first. The tables are
 * built once for the whole fixture, before any test probes them. The two Syzygy comparisons skip
 * themselves when their data is not there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/board_text.h"
#include "tablebase/tbprobe.h"

using namespace Torvane;

namespace {

class BitbaseTest : public ::testing::Test {
protected:
  // Runs once before the fixture's first test. The pass count is kept in a static member because
  // each test gets a fresh fixture object.
  static void SetUpTestSuite() {
    PSQT::init();
    Bitboards::init();
    Position::init();
    passes = Bitbases::init();
  }
  static int passes;
};

int BitbaseTest::passes = 0;

TEST_F(BitbaseTest, ClassificationEndsWithTheFifteenthPass) { EXPECT_EQ(passes, 15); }

// Walks 2 sides to move, 24 pawn squares and 64 squares for each king, 196608 combinations in all.
// Impossible placements are included and must add nothing to the sum.
TEST_F(BitbaseTest, CountsExactlyTheKnownNumberOfWins) {
  int wins = 0;
  for (Color stm : {WHITE, BLACK})
    for (File f = FileA; f <= FileD; ++f)
      for (Rank r = Rank2; r <= Rank7; ++r)
        for (Square wk = A1; wk <= H8; ++wk)
          for (Square bk = A1; bk <= H8; ++bk)
            wins += Bitbases::probe(wk, make_square(f, r), bk, stm);
  EXPECT_EQ(wins, 111282);
}

TEST_F(BitbaseTest, ImpossiblePositionsAreNeverWins) {
  for (Color stm : {WHITE, BLACK})
    for (File f = FileA; f <= FileD; ++f)
      for (Rank r = Rank2; r <= Rank7; ++r) {
        const Square p = make_square(f, r);
        // A distance of 0 or 1 covers kings sharing a square as well as kings side by side.
        for (Square wk = A1; wk <= H8; ++wk)
          for (Square bk = A1; bk <= H8; ++bk)
            if (distance(wk, bk) <= 1 || wk == p || bk == p) {
              ASSERT_FALSE(Bitbases::probe(wk, p, bk, stm))
                  << "wk " << int(wk) << " bk " << int(bk) << " p " << int(p) << " stm " << stm;
            }
      }
}

TEST_F(BitbaseTest, KnownPositions) {
  struct Case {
    Square wk, p, bk;
    Color stm;
    bool win;
    const char* what;
  };
  // The expected value is a win for White whoever moves, so a Black-to-move row is true when Black
  // is lost.
  const Case cases[] = {
      {D6, D5, D8, WHITE, true, "king on the sixth in front of the pawn"},
      {D6, D5, D8, BLACK, true, "king on the sixth in front of the pawn"},
      {C5, C4, C7, WHITE, false, "the defender keeps the opposition"},
      {C5, C4, C7, BLACK, true, "the defender must give way"},
      {A6, A5, A8, WHITE, false, "rook pawn with the king in the corner"},
      {B6, A7, A8, BLACK, false, "stalemate"},
      {C6, C7, A8, BLACK, true, "the pawn queens"},
      {E1, A2, H8, WHITE, true, "the pawn outruns the king"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bitbases::probe(c.wk, c.p, c.bk, c.stm), c.win) << c.what;
}

// Independent reference: the KPvK positions of the tablebase sample, with their
// values from the side to move's point of view.
TEST_F(BitbaseTest, AgreesWithTablebaseSample) {
  std::ifstream in(std::string(VELMORA_SHARED_DIR) + "/syzygy/expected.epd");
  if (!in)
    GTEST_SKIP() << "no tablebase sample in " << VELMORA_SHARED_DIR;

  int checked = 0;
  std::string line;
  while (std::getline(in, line)) {
    const std::string fen = line.substr(0, line.find(';'));
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    // The sample holds other endings too; only three-piece positions with a single pawn fit the
    // bitbase.
    if (popcount(pos.pieces()) != 3 || pos.count<PAWN>() != 1)
      continue;

    const int wdl = std::stoi(line.substr(line.find(";wdl") + 5));
    const Color strong = pos.count<PAWN>(WHITE) ? WHITE : BLACK;
    // All three squares are mirrored by the pawn's file and colour, which keeps their relative
    // placement. A black pawn on g5 goes to b5, then to b4.
    auto norm = [&](Square s) {
      if (file_of(pos.square<PAWN>(strong)) >= FileE)
        s = flip_file(s);
      return strong == WHITE ? s : flip_rank(s);
    };
    const bool strongToMove = pos.side_to_move() == strong;
    // The sample scores for the side to move, so the pawn's side wins at 2 on its own turn and at
    // -2 on the other side's turn.
    const bool win = strongToMove ? wdl == 2 : wdl == -2;

    EXPECT_EQ(Bitbases::probe(norm(pos.square<KING>(strong)), norm(pos.square<PAWN>(strong)),
                              norm(pos.square<KING>(~strong)), strongToMove ? WHITE : BLACK),
              win)
        << line;
    ++checked;
  }
  EXPECT_GE(checked, 16);
}

// The whole bitbase against the Syzygy KPvK table, an independent solution.
TEST_F(BitbaseTest, AgreesWithTheTablebaseEverywhere) {
  Tablebases::init(std::string(VELMORA_SHARED_DIR) + "/syzygy");
  // The largest piece count among the loaded tables must reach 3 for this ending to be probed.
  if (Tablebases::MaxCardinality < 3)
    GTEST_SKIP() << "no Syzygy tables in " << VELMORA_SHARED_DIR << "/syzygy";

#ifdef VELMORA_SANITIZED
  const int stride = 37; // a sample keeps sanitizer runs short
#else
  const int stride = 1;
#endif
  auto name = [](Square s) { return std::string{char('a' + file_of(s)), char('1' + rank_of(s))}; };

  int checked = 0, mismatches = 0, n = 0;
  for (Color stm : {WHITE, BLACK})
    for (File f = FileA; f <= FileD; ++f)
      for (Rank r = Rank2; r <= Rank7; ++r)
        for (Square wk = A1; wk <= H8; ++wk)
          for (Square bk = A1; bk <= H8; ++bk) {
            const Square p = make_square(f, r);
            if (distance(wk, bk) <= 1 || wk == p || bk == p)
              continue;
            // White cannot be on move while its pawn already attacks the black king, so such
            // placements are not compared.
            if (stm == WHITE && (pawn_attacks_bb(WHITE, p) & bk))
              continue; // Black in check with White to move
            // Counts only legal placements; a stride of 1 leaves no remainder and so skips none.
            if (n++ % stride)
              continue;

            char board[64];
            std::fill(board, board + 64, ' ');
            board[wk] = 'K', board[bk] = 'k', board[p] = 'P';
            const std::string fen = Torvane::Test::fen_from_board(board, stm);

            StateInfo st;
            Position pos;
            pos.set(fen, false, &st, nullptr);
            Tablebases::ProbeState state;
            const int wdl = Tablebases::probe_wdl(pos, &state);
            if (state == Tablebases::FAIL) {
              ADD_FAILURE() << "probe failed: " << fen;
              return;
            }
            // The probe also answers for the side to move, so with Black to move a negative value
            // is White's win.
            const bool win = stm == WHITE ? wdl > 0 : wdl < 0;
            // The counter rises only on a disagreement, and just the first ten are printed while
            // the rest still count.
            if (Bitbases::probe(wk, p, bk, stm) != win && ++mismatches <= 10)
              ADD_FAILURE() << fen << " wk " << name(wk) << " bk " << name(bk) << " wdl " << wdl;
            ++checked;
          }
  EXPECT_EQ(mismatches, 0);
  // Guards against a loop that compares almost nothing; even a stride of 37 leaves several
  // thousand positions.
  EXPECT_GT(checked, 1000);
  Tablebases::init("");
}

} // namespace
