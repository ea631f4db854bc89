// FEN in and out, input checking, hash keys, flip and endgame-code positions.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "epd_suite.h"
#include "frontend/notation.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

std::string fields_without_ep(const std::string& fen) {
  std::istringstream ss(fen);
  std::string placement, side, castling, ep, clock, move;
  ss >> placement >> side >> castling >> ep >> clock >> move;
  return placement + " " + side + " " + castling + " " + clock + " " + move;
}

TEST(Fen, RoundTripsOfTheSuites) {
  for (const auto& [file, chess960] : {std::pair{"standard.epd", false}, {"chess960.epd", true}, {"classic.epd", false}})
    for (const auto& pc : read_perft_suite(std::string(VELMORA_TEST_DATA) + "/" + file)) {
      Board b(pc.fen, chess960);
      const std::string written = b.pos.fen();
      // The suites name en-passant squares no pawn can use; those are dropped,
      // everything else is written as read, and the written text reads back.
      EXPECT_EQ(fields_without_ep(written), fields_without_ep(pc.fen));
      EXPECT_EQ(Board(written, chess960).pos.fen(), written);
      std::string reason;
      EXPECT_TRUE(Position::validate_fen(pc.fen, chess960, reason)) << pc.fen << ": " << reason;
    }
}

TEST(Fen, StartPositionAndPlyCount) {
  Board b(StartFen);
  EXPECT_EQ(b.pos.fen(), StartFen);
  EXPECT_EQ(b.pos.game_ply(), 0);
  EXPECT_EQ(b.pos.psq_score(), ScoreZero);
  EXPECT_EQ(b.pos.non_pawn_material(WHITE), 2 * 781 + 2 * 825 + 2 * 1276 + 2538);

  struct Case { std::string fen; int ply; std::string written; } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", 1, "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 10", 18, "4k3/8/8/8/8/8/8/4K3 w - - 0 10"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 7 10", 19, "4k3/8/8/8/8/8/8/4K3 b - - 7 10"},
      // Missing counters read as 0; full-move 0 gives ply 0.
      {"4k3/8/8/8/8/8/8/4K3 w - -", 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 w -", 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      // Counters outside 0..10000 are clamped.
      {"4k3/8/8/8/8/8/8/4K3 w - - 99999999999 99999999999", 19998, "4k3/8/8/8/8/8/8/4K3 w - - 10000 10000"},
      {"4k3/8/8/8/8/8/8/4K3 w - - -5 -3", 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      // The placement alone: White to move, no castling, no en passant.
      {"r3k2r/8/8/8/8/8/8/R3K2R", 0, "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R ", 0, "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1"},
      // An en-passant word that names no square is still one word: the counters
      // after it are read where they are.
      {"4k3/8/8/8/8/8/8/4K3 b - xyz 7 10", 19, "4k3/8/8/8/8/8/8/4K3 b - - 7 10"},
      {"4k3/8/8/8/8/8/8/4K3 b - e33 7 10", 19, "4k3/8/8/8/8/8/8/4K3 b - - 7 10"},
      {"4k3/8/8/8/8/8/8/4K3 b - e 7 10", 19, "4k3/8/8/8/8/8/8/4K3 b - - 7 10"},
  };
  for (const auto& c : cases) {
    Board p(c.fen);
    EXPECT_EQ(p.pos.game_ply(), c.ply) << c.fen;
    EXPECT_EQ(p.pos.fen(), c.written) << c.fen;
  }
}

TEST(Fen, EnPassantSquareKeptOnlyWhenCapturable) {
  // After 1.e4 no black pawn can take on e3.
  Board a("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(a.pos.ep_square(), SquareNone);
  EXPECT_EQ(a.pos.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");

  Board b("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
  EXPECT_EQ(b.pos.ep_square(), F6);
  // Wrong rank for the side to move, or the passed-over square occupied: dropped.
  Board c("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f3 0 3");
  EXPECT_EQ(c.pos.ep_square(), SquareNone);
  Board d("rnbqkbnr/ppp1p1pp/5n2/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
  EXPECT_EQ(d.pos.ep_square(), SquareNone);
}

TEST(Fen, CastlingNotations) {
  const std::string placement = "r3k2r/8/8/8/8/8/8/R3K2R";
  Board a(placement + " w HAha - 0 1", true);
  EXPECT_EQ(a.pos.fen(), placement + " w HAha - 0 1");
  Board b(placement + " w HAha - 0 1", false);
  EXPECT_EQ(b.pos.fen(), placement + " w KQkq - 0 1");
  Board c(placement + " w KQkq - 0 1", true);
  EXPECT_EQ(c.pos.fen(), placement + " w HAha - 0 1");
  EXPECT_EQ(c.pos.castling_rook_square(WhiteOO), H1);
  EXPECT_EQ(c.pos.castling_rook_square(BlackOOO), A8);

  // In Chess960, with two rooks on one side, "K" names the outer one and a file
  // letter the inner one.
  const std::string inner = "4k3/8/8/8/8/8/8/4KRR1 w F - 0 1";
  Board d(inner, true);
  EXPECT_EQ(d.pos.castling_rook_square(WhiteOO), F1);
  EXPECT_EQ(d.pos.fen(), inner);
  Board e("4k3/8/8/8/8/8/8/4KRR1 w K - 0 1", true);
  EXPECT_EQ(e.pos.castling_rook_square(WhiteOO), G1);
  EXPECT_EQ(e.pos.fen(), "4k3/8/8/8/8/8/8/4KRR1 w G - 0 1");
  // Standard chess castles only with a rook in its corner: both rights are dropped.
  EXPECT_EQ(Board(inner, false).pos.fen(), "4k3/8/8/8/8/8/8/4KRR1 w - - 0 1");
  EXPECT_EQ(Board("4k3/8/8/8/8/8/8/4KRR1 w K - 0 1", false).pos.fen(),
            "4k3/8/8/8/8/8/8/4KRR1 w - - 0 1");
  // Unknown letters are skipped.
  Board f(placement + " w KxQ - 0 1");
  EXPECT_EQ(f.pos.fen(), placement + " w KQ - 0 1");
}

// Standard chess reads "K"/"H" as the h-file corner and "Q"/"A" as the a-file
// corner, with the king on e1/e8; any other right is dropped, as GUIs drop it.
// Kept, the engine would castle f1h1 while showing the king step "f1g1".
TEST(Fen, StandardCastlingNeedsKingAndRookInPlace) {
  struct Case { const char* fen; const char* written; } cases[] = {
      {"1q6/8/7N/4B3/r7/5k2/r7/5K1R w K - 0 1", "1q6/8/7N/4B3/r7/5k2/r7/5K1R w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K2R w Q - 0 1", "4k3/8/8/8/8/8/8/4K2R w - - 0 1"},    // no a1 rook
      {"4k3/8/8/8/8/8/8/4K2R w KQ - 0 1", "4k3/8/8/8/8/8/8/4K2R w K - 0 1"},
      {"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1"},    // no h1 rook
      {"4k3/8/8/8/8/8/8/R5KR w KQ - 0 1", "4k3/8/8/8/8/8/8/R5KR w - - 0 1"},   // king on g1
      {"4k3/8/8/8/8/8/4K3/R6R w KQ - 0 1", "4k3/8/8/8/8/8/4K3/R6R w - - 0 1"}, // king off its rank
      {"4k3/8/8/8/8/8/8/R3K2R w HA - 0 1", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"},
      {"4k3/8/8/8/8/8/8/RR2K2R w B - 0 1", "4k3/8/8/8/8/8/8/RR2K2R w - - 0 1"},
      {"r3k2r/8/8/8/8/8/8/4K3 w kq - 0 1", "r3k2r/8/8/8/8/8/8/4K3 w kq - 0 1"},
      {"r3k2r/8/8/8/8/8/8/4K3 w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/4K3 w kq - 0 1"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_TRUE(Position::validate_fen(c.fen, false, reason)) << c.fen << ": " << reason;
    Board b(c.fen, false);
    EXPECT_EQ(b.pos.fen(), c.written) << c.fen;
    // No move is listed twice, so every move text names one move.
    std::vector<std::string> texts;
    for (const auto& m : MoveList<Legal>(b.pos)) texts.push_back(UCI::move(m, false));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << c.fen;
  }
}

// In Chess960, "K" and "Q" take the first own rook met scanning the back rank from their
// side; the side of the king that rook stands on decides the right. A lone h1
// rook named by "Q" therefore gives the king-side right, exactly like "K", and
// every such FEN writes back in a form that reads to the same rights.
TEST(Fen, CastlingLetterTakesTheFirstRookFromItsSide) {
  struct Case { std::string fen; int rights; Square rook; std::string written; std::string castle; } cases[] = {
      {"4k3/8/8/8/8/8/8/4K2R w Q - 0 1", WhiteOO, H1, "4k3/8/8/8/8/8/8/4K2R w H - 0 1", "e1h1"},
      {"4k3/8/8/8/8/8/8/4K2R w KQ - 0 1", WhiteOO, H1, "4k3/8/8/8/8/8/8/4K2R w H - 0 1", "e1h1"},
      {"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", WhiteOOO, A1, "4k3/8/8/8/8/8/8/R3K3 w A - 0 1", "e1a1"},
      {"r3k3/8/8/8/8/8/8/4K3 w k - 0 1", BlackOOO, A8, "r3k3/8/8/8/8/8/8/4K3 w a - 0 1", ""},
      // The king on g1 with rooks on a1 and h1: "Q" stops at a1.
      {"4k3/8/8/8/8/8/8/R5KR w Q - 0 1", WhiteOOO, A1, "4k3/8/8/8/8/8/8/R5KR w A - 0 1", "g1a1"},
  };
  for (const auto& c : cases) {
    std::string reason;
    ASSERT_TRUE(Position::validate_fen(c.fen, true, reason)) << c.fen << ": " << reason;
    Board b(c.fen, true);
    EXPECT_EQ(b.pos.state()->castlingRights, c.rights) << c.fen;
    EXPECT_EQ(b.pos.castling_rook_square(CastlingRights(c.rights)), c.rook) << c.fen;
    EXPECT_EQ(b.pos.fen(), c.written) << c.fen;

    Board back(b.pos.fen(), true);
    EXPECT_EQ(back.pos.state()->castlingRights, c.rights) << c.fen;
    EXPECT_EQ(back.pos.key(), b.pos.key()) << c.fen;

    if (!c.castle.empty()) {
      bool found = false;
      for (const auto& m : MoveList<Legal>(b.pos))
        if (type_of(m.move) == Castling) {
          EXPECT_EQ(UCI::move(m, true), c.castle) << c.fen;
          EXPECT_EQ(to_sq(m.move), c.rook) << c.fen;
          found = true;
        }
      EXPECT_TRUE(found) << c.fen;
    }
  }
}

TEST(Fen, ValidationRejectsWhatTheBoardCannotHold) {
  struct Case { std::string fen; bool ok; bool chess960 = false; } cases[] = {
      {StartFen, true},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
      {"4k3/8/8/8/8/8/8/4K3 w", true},
      {"4k3/8/8/8/8/8/8/4K3", true},
      {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true},
      {"4k3/8/8/8/8/8/8/4KRR1 w F - 0 1", true},
      {"", false},
      {"8/8/8", false},                                     // too few ranks
      {"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", false},           // too many ranks
      {"4k3/9/8/8/8/8/8/4K3 w - - 0 1", false},             // 9 squares
      {"4k3/7/8/8/8/8/8/4K3 w - - 0 1", false},             // 7 squares
      {"4k3/ppppppppp/8/8/8/8/8/4K3 w - - 0 1", false},
      {"4k3/8/8/8/8/8/8/4K2 w - - 0 1", false},             // short last rank
      {"4k3/8/8/8/8/8/8/8 w - - 0 1", false},               // no white king
      {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", false},            // two white kings
      {"4k3/8/8/8/8/8/8/3KP3 w - - 0 1", false},            // pawn on the first rank
      {"3Pk3/8/8/8/8/8/8/4K3 w - - 0 1", false},            // pawn on the last rank
      {"4k3/8/8/8/8/8/8/4K2r w - - 0 1", true},             // the side to move may be in check
      {"4k3/8/8/8/8/8/8/4K2r b - - 0 1", false},            // side not to move in check
      {"4k3/8/8/8/8/8/8/3kK3 w - - 0 1", false},            // two black kings
      {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", false},     // nine pawns
      {"qqqqk3/qqqqqqqq/8/8/8/8/8/4K3 w - - 0 1", false},   // too many promoted pieces
      {"qqqqk3/8/8/8/8/8/8/4K3 w - - 0 1", true},           // three promotions, eight missing pawns
      // Chess960 refuses a right without its king or rook; standard chess drops it.
      {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", false, true},       // no rook for "K"
      {"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", true, true},       // "K" scans to the a1 rook
      {"4k3/8/8/8/8/8/4K3/7R w K - 0 1", false, true},      // king off its back rank
      {"4k3/8/8/8/8/8/8/4K2R w B - 0 1", false, true},      // no rook on b1
      {"4k3/8/8/8/8/8/8/4K2R w k - 0 1", false, true},      // black has no rook
      {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", true},
      {"4k3/8/8/8/8/8/4K3/7R w K - 0 1", true},
      {"4k3/8/8/8/8/8/8/4K2R w B - 0 1", true},
      {"4k3/8/8/8/8/8/8/4K2R w k - 0 1", true},
      // The side to move is "w" or "b"; without it, White moves.
      {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", false},
      {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", false},
      {"4k3/8/8/8/8/8/8/4K3 wb - - 0 1", false},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR KQkq - 0 1", false},
      {"4k3/8/8/8/8/8/8/4K3 ", true},
      // Only piece letters, digits 1 to 8 and "/" in the placement.
      {"4k3/8/8/8/8/8/8/4K2X w - - 0 1", false},
      {"4k3/8/8/8/8/8/8/4KX3 w - - 0 1", false},
      {"4k3/8/08/8/8/8/8/4K3 w - - 0 1", false},
      {"4k3/8/8/8/8/8/8/4K3\x01 w - - 0 1", false},
  };
  for (const auto& c : cases) {
    std::string reason;
    const bool ok = Position::validate_fen(c.fen, c.chess960, reason);
    EXPECT_EQ(ok, c.ok) << c.fen << ": " << reason;
    EXPECT_EQ(reason.empty(), ok) << c.fen;
  }
}

// Random edits of real FENs: whatever validate_fen accepts must set up a sound
// position whose written FEN is accepted again and reads back unchanged.
TEST(Fen, MutatedInputIsEitherRejectedOrSound) {
  std::vector<std::string> fens;
  for (const auto& pc : read_perft_suite(std::string(VELMORA_TEST_DATA) + "/standard.epd")) fens.push_back(pc.fen);
  for (const auto& pc : read_perft_suite(std::string(VELMORA_TEST_DATA) + "/chess960.epd")) fens.push_back(pc.fen);
  const std::string alphabet = "pnbrqkPNBRQK12345678/ -wbKQkqABCDEFGHabcdefgh0369x";
  PRNG rng(777);
#ifdef VELMORA_SANITIZED
  const int trials = 3000;
#else
  const int trials = 30000;
#endif
  int accepted = 0;
  for (int t = 0; t < trials; ++t) {
    std::string fen = fens[rng.rand<unsigned>() % fens.size()];
    const int edits = 1 + int(rng.rand<unsigned>() % 3);
    for (int e = 0; e < edits && !fen.empty(); ++e) {
      const std::size_t at = rng.rand<unsigned>() % fen.size();
      const char ch = alphabet[rng.rand<unsigned>() % alphabet.size()];
      switch (rng.rand<unsigned>() % 3) {
        case 0: fen[at] = ch; break;
        case 1: fen.insert(fen.begin() + std::ptrdiff_t(at), ch); break;
        default: fen.erase(at, 1); break;
      }
    }
    const bool chess960 = rng.rand<unsigned>() & 1;
    std::string reason;
    if (!Position::validate_fen(fen, chess960, reason)) {
      EXPECT_FALSE(reason.empty()) << fen;
      continue;
    }
    ++accepted;
    Board b(fen, chess960);
    ASSERT_TRUE(b.pos.pos_is_ok()) << fen;
    const std::string written = b.pos.fen();
    ASSERT_TRUE(Position::validate_fen(written, chess960, reason)) << fen << " -> " << written << ": " << reason;
    ASSERT_EQ(Board(written, chess960).pos.fen(), written) << fen;
    MoveList<Legal> moves(b.pos);
    ASSERT_LT(moves.size(), std::size_t(MaxMoves));
    if (moves.size()) perft(b.pos, 2);
    ASSERT_EQ(b.pos.fen(), written);
  }
  EXPECT_GT(accepted, trials / 20);
}

TEST(HashKey, MixesInTheFiftyMoveCounterFrom14) {
  const std::string base = "4k3/8/8/8/8/8/8/R3K3 w - - ";
  Key raw = Board(base + "0 40").pos.key();
  for (int clock : {0, 13}) EXPECT_EQ(Board(base + std::to_string(clock) + " 40").pos.hash_key(), raw);
  const Key k14 = Board(base + "14 40").pos.hash_key();
  EXPECT_NE(k14, raw);
  EXPECT_EQ(Board(base + "21 40").pos.hash_key(), k14);
  EXPECT_NE(Board(base + "22 40").pos.hash_key(), k14);
  EXPECT_EQ(Board(base + "22 40").pos.key(), raw);
  EXPECT_EQ(k14, raw ^ make_key(0));
}

TEST(Flip, MirrorsColoursAndKeepsCounters) {
  Board b(StartFen);
  b.pos.flip();
  EXPECT_EQ(b.pos.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");

  Board c("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w Kq f6 4 3");
  c.pos.flip();
  EXPECT_EQ(c.pos.fen(), "rnbqkbnr/pppp1ppp/8/8/3PpP2/8/PPP1P1PP/RNBQKBNR b Qk f3 4 3");
  c.pos.flip();
  EXPECT_EQ(c.pos.fen(), "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w Kq f6 4 3");
}

TEST(Flip, PreservesPerftCounts) {
  int n = 0;
  for (const auto& [file, chess960] : {std::pair{"standard.epd", false}, {"chess960.epd", true}})
    for (const auto& pc : read_perft_suite(std::string(VELMORA_TEST_DATA) + "/" + file)) {
      if (++n % 4) continue;  // a sample is enough
      Board b(pc.fen, chess960);
      b.pos.flip();
      for (const auto& [depth, expected] : pc.counts) {
        if (depth > 3) break;
        const std::uint64_t got = perft(b.pos, depth);
        ASSERT_EQ(got, expected) << pc.fen << " flipped: " << b.pos.fen() << " depth " << depth;
      }
    }
}

TEST(EndgameCode, MaterialOfTheCode) {
  StateInfo si;
  Position pos;
  pos.set("KRPKR", WHITE, &si);
  EXPECT_EQ(pos.fen(), "8/kr6/8/8/8/8/KRP5/8 w - - 0 10");

  pos.set("KRvK", WHITE, &si);
  EXPECT_EQ(pos.fen(), "8/k7/8/8/8/8/KR6/8 w - - 0 10");

  pos.set("KQKP", BLACK, &si);
  EXPECT_EQ(pos.fen(), "8/KP6/8/8/8/8/kq6/8 w - - 0 10");

  // The material key depends only on the material, so it equals that of any
  // position with the same pieces.
  StateInfo si2;
  Position other;
  other.set("4k3/3r4/8/8/8/8/1P6/1R2K3 b - - 0 1", false, &si2, nullptr);
  pos.set("KRPKR", WHITE, &si);
  EXPECT_EQ(pos.material_key(), other.material_key());
  pos.set("KRPvKR", WHITE, &si);
  EXPECT_EQ(pos.material_key(), other.material_key());
}

}  // namespace
}  // namespace Torvane::Test
