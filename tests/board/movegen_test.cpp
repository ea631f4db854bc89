// Generation order and the contents of each generation type.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "epd_suite.h"
#include "frontend/notation.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

template <GenType T>
std::vector<std::string> moves_of(const std::string& fen, bool chess960 = false) {
  StateInfo si;
  Position pos;
  pos.set(fen, chess960, &si, nullptr);
  std::vector<std::string> out;
  for (const auto& m : MoveList<T>(pos)) out.push_back(UCI::move(m, chess960));
  return out;
}

using Moves = std::vector<std::string>;

TEST(MoveGen, PromotionOrderOfNonEvasions) {
  // The b7 pawn can take a8 (to its left) and c8 (to its right) and push to b8.
  const Moves got = moves_of<NonEvasions>("r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  const Moves promotions(got.begin(), got.begin() + 12);
  EXPECT_EQ(promotions, (Moves{"b7c8q", "b7c8r", "b7c8b", "b7c8n", "b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7b8q",
                               "b7b8r", "b7b8b", "b7b8n"}));
  // Black's right is towards the a-file.
  const Moves black = moves_of<NonEvasions>("4k3/8/8/8/8/8/1p6/R1N1K3 b - - 0 1");
  EXPECT_EQ(Moves(black.begin(), black.begin() + 4), (Moves{"b2a1q", "b2a1r", "b2a1b", "b2a1n"}));
  EXPECT_EQ(black[4], "b2c1q");
}

TEST(MoveGen, OrderOfPiecesAndCastling) {
  // Pawn pushes (single then double), knights, bishops, rooks, queens, king,
  // then kingside and queenside castling.
  const Moves got = moves_of<Quiets>("r3k2r/8/8/8/8/8/P5N1/R3K2R w KQkq - 0 1");
  EXPECT_EQ(got.front(), "a2a3");
  EXPECT_EQ(got[1], "a2a4");
  EXPECT_EQ(got[2], "g2e3");
  EXPECT_EQ(got[3], "g2f4");
  EXPECT_EQ(got[5], "a1b1");
  EXPECT_EQ(got[got.size() - 2], "e1g1");
  EXPECT_EQ(got.back(), "e1c1");
  const Moves chess960 = moves_of<Quiets>("r3k2r/8/8/8/8/8/P5N1/R3K2R w HAha - 0 1", true);
  EXPECT_EQ(chess960.back(), "e1a1");
}

TEST(MoveGen, TypesSplitTheMovesWithoutOverlap) {
  const auto cases = read_perft_suite(std::string(VELMORA_TEST_DATA) + "/standard.epd");
  int checked = 0;
  for (const auto& pc : cases) {
    StateInfo si;
    Position pos;
    pos.set(pc.fen, false, &si, nullptr);
    if (pos.checkers()) continue;
    ++checked;
    MoveList<Captures> captures(pos);
    MoveList<Quiets> quiets(pos);
    MoveList<QuietChecks> quietChecks(pos);
    MoveList<NonEvasions> all(pos);
    EXPECT_EQ(captures.size() + quiets.size(), all.size()) << pc.fen;
    for (const auto& m : captures) {
      EXPECT_TRUE(all.contains(m));
      EXPECT_TRUE(pos.capture(m) || type_of(m.move) == Promotion) << pc.fen;
      if (type_of(m.move) == Promotion) {
        EXPECT_EQ(promotion_type(m), QUEEN) << pc.fen;
      }
    }
    for (const auto& m : quiets) {
      EXPECT_FALSE(captures.contains(m));
      // Under-promotions belong here, capturing or not.
      if (type_of(m.move) == Promotion) {
        EXPECT_NE(promotion_type(m), QUEEN) << pc.fen;
      } else {
        EXPECT_FALSE(pos.capture(m)) << pc.fen;
      }
    }
    // Quiet checks: exactly the quiet, non-promoting, non-castling moves that check.
    std::size_t expectedChecks = 0;
    for (const auto& m : quiets)
      if (type_of(m.move) == Normal && pos.gives_check(m)) {
        ++expectedChecks;
        EXPECT_TRUE(quietChecks.contains(m)) << pc.fen << " " << UCI::move(m, false);
      }
    for (const auto& m : quietChecks) {
      EXPECT_EQ(type_of(m.move), Normal) << pc.fen;
      EXPECT_TRUE(quiets.contains(m)) << pc.fen;
      EXPECT_TRUE(pos.gives_check(m)) << pc.fen << " " << UCI::move(m, false);
    }
    EXPECT_EQ(quietChecks.size(), expectedChecks) << pc.fen;
  }
  EXPECT_GT(checked, 300);
}

TEST(MoveGen, EvasionsAndPins) {
  // Double check: only king moves.
  for (const auto& m : moves_of<Evasions>("4k3/8/8/8/1b6/8/3N4/r3K3 w - - 0 1")) EXPECT_EQ(m.substr(0, 2), "e1");
  EXPECT_FALSE(moves_of<Evasions>("4k3/8/8/8/1b6/8/3N4/r3K3 w - - 0 1").empty());

  // The double-pushed d-pawn uncovered the bishop's check: en passant cannot help.
  const Moves discovered = moves_of<Evasions>("8/8/8/7k/3pP3/8/8/1K1B4 b - e3 0 1");
  for (const auto& m : discovered) EXPECT_NE(m, "d4e3");
  // When the pushed pawn itself gives check, taking it en passant is an evasion.
  const Moves direct = moves_of<Evasions>("8/8/8/5k2/3pP3/8/8/1K6 b - e3 0 1");
  EXPECT_NE(std::find(direct.begin(), direct.end(), "d4e3"), direct.end());

  // A pinned knight has no moves; a pinned rook stays on the pin line.
  for (const auto& m : moves_of<NonEvasions>("4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1")) EXPECT_NE(m.substr(0, 2), "e2");
  Moves rook;
  for (const auto& m : moves_of<NonEvasions>("4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1"))
    if (m.substr(0, 2) == "e2") rook.push_back(m);
  EXPECT_EQ(rook, (Moves{"e2e3", "e2e4", "e2e5", "e2e6", "e2e7"}));

  // Only king moves along the checking line are left: Legal drops them all.
  const std::string fen = "k7/8/8/8/8/8/8/r3K3 w - - 0 1";
  for (const auto& m : moves_of<Legal>(fen)) EXPECT_TRUE(m == "e1d2" || m == "e1e2" || m == "e1f2") << m;
  EXPECT_EQ(moves_of<Legal>(fen).size(), 3u);
  EXPECT_TRUE(moves_of<Legal>("k7/8/8/8/8/8/1q6/r3K3 w - - 0 1").size() <= 1u);
}

TEST(MoveGen, LegalKeepsGenerationOrderWithReplacements) {
  // With nothing to drop, Legal is NonEvasions as generated.
  const std::string fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
  EXPECT_EQ(moves_of<Legal>(fen), moves_of<NonEvasions>(fen));
  // A dropped move is replaced by the last one of the list.
  const std::string pinned = "4k3/8/8/8/8/8/4K3/4Rr2 w - - 0 1";
  const Moves pseudo = moves_of<NonEvasions>(pinned);
  StateInfo si;
  Position pos;
  pos.set(pinned, false, &si, nullptr);
  Moves filtered = pseudo;
  for (std::size_t i = 0; i < filtered.size();) {
    std::string t = filtered[i];
    Move m = MoveNone;
    for (const auto& e : MoveList<NonEvasions>(pos))
      if (UCI::move(e, false) == t) m = e;
    const bool needsTest = from_sq(m) == E2;
    if (needsTest && !pos.legal(m)) {
      filtered[i] = filtered.back();
      filtered.pop_back();
    } else
      ++i;
  }
  EXPECT_EQ(moves_of<Legal>(pinned), filtered);
}

}  // namespace
}  // namespace Torvane::Test
