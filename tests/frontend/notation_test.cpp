// Protocol text of scores, win/draw/loss estimates and moves.

#include <gtest/gtest.h>

#include "frontend/notation.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

TEST(Notation, ValueText) {
  // A centipawn is 1/100 of 208, cut towards zero. When v and p are less than 208 apart their mean
  // is shown: 300 and 200 give 250 * 100 / 208 = 120. At 300 and -100 the gap is 400, so v alone
  // gives 144. Mate scores count moves, not plies: 31755 is 245 plies from 32000, shown as (245 +
  // 1) / 2 = 123, while -31755 gives -122.
  struct Case { Value v, p; const char* text; } cases[] = {
      {0, 0, "cp 0"},          {208, 208, "cp 100"},      {300, 200, "cp 120"},   {300, -100, "cp 144"},
      {-209, 0, "cp -100"},    {31999, 0, "mate 1"},      {31999, -500, "mate 1"}, {-32000, 0, "mate 0"},
      {-31998, 7, "mate -1"},  {31754, 31754, "cp 15266"}, {31755, 0, "mate 123"}, {-31755, 0, "mate -122"},
      // |v - p| of exactly 208 uses v alone, 207 averages.
      {408, 200, "cp 196"},    {407, 200, "cp 145"},
      // From 19760 on, scores are never averaged.
      {19760, 19700, "cp 9500"}, {19759, 19700, "cp 9485"}, {-19760, -19000, "cp -9500"},
      {-100, -50, "cp -36"},
  };
  for (const auto& c : cases) EXPECT_EQ(UCI::value(c.v, c.p), c.text) << c.v << " " << c.p;
}

TEST(Notation, WinDrawLossModel) {
  EXPECT_EQ(UCI::wdl(0, 0), " wdl 41 918 41");
  EXPECT_EQ(UCI::wdl(208, 0), " wdl 261 734 5");
  EXPECT_EQ(UCI::wdl(208, 80), " wdl 392 607 1");
  EXPECT_EQ(UCI::wdl(ValueMate, 30), " wdl 1000 0 0");
  EXPECT_EQ(UCI::wdl(-ValueMate, 30), " wdl 0 0 1000");
  // The ply is capped at 240.
  EXPECT_EQ(UCI::wdl(300, 240), UCI::wdl(300, 500));
  // The loss rate is the win rate of the negated score, and the draw rate is what remains of 1000.
  // The two rates may therefore not add up to more than 1000, or the draw figure would turn
  // negative.
  for (Value v : {-5000, -700, -1, 0, 1, 150, 900, 31000})
    for (int ply : {0, 40, 120, 239, 400}) {
      const int w = UCI::win_rate_model(v, ply), l = UCI::win_rate_model(-v, ply);
      EXPECT_GE(w, 0);
      EXPECT_LE(w + l, 1000);
      EXPECT_EQ(UCI::wdl(v, ply),
                " wdl " + std::to_string(w) + " " + std::to_string(1000 - w - l) + " " + std::to_string(l));
    }
}

TEST(Notation, MoveText) {
  EXPECT_EQ(UCI::move(MoveNone, false), "(none)");
  EXPECT_EQ(UCI::move(MoveNull, false), "0000");
  EXPECT_EQ(UCI::move(make_move(E2, E4), false), "e2e4");
  // Castling is stored as the king moving onto its own rook. Standard text turns this into the
  // king's target on the g or c file, so E1 with H1 reads "e1g1"; the Chess960 flag prints the
  // stored squares.
  EXPECT_EQ(UCI::move(make<Castling>(E1, H1), false), "e1g1");
  EXPECT_EQ(UCI::move(make<Castling>(E1, H1), true), "e1h1");
  EXPECT_EQ(UCI::move(make<Castling>(E8, A8), false), "e8c8");
  EXPECT_EQ(UCI::move(make<Castling>(B1, A1), false), "b1c1");  // Chess960 position in standard notation
  EXPECT_EQ(UCI::move(make<Promotion>(E7, E8, KNIGHT), false), "e7e8n");
  EXPECT_EQ(UCI::move(make<Promotion>(B2, A1, QUEEN), false), "b2a1q");
  EXPECT_EQ(UCI::move(make<EnPassant>(E5, D6), false), "e5d6");
  EXPECT_EQ(UCI::square(A1), "a1");
  EXPECT_EQ(UCI::square(H8), "h8");
}

TEST(Notation, TextToMove) {
  StateInfo si;
  Position pos;
  pos.set("r3k3/6P1/8/8/8/8/8/R3K2R w KQq - 0 1", false, &si, nullptr);
  struct Case { std::string text; Move expected; std::string after; } cases[] = {
      {"g7g8N", make<Promotion>(G7, G8, KNIGHT), "g7g8n"},
      {"g7g8q", make<Promotion>(G7, G8, QUEEN), "g7g8q"},
      {"e1g1", make<Castling>(E1, H1), "e1g1"},
      {"e1c1", make<Castling>(E1, A1), "e1c1"},
      {"e1h1", MoveNone, "e1h1"},  // Chess960 notation in standard mode
      {"g7g8", MoveNone, "g7g8"},
      {"g7g8k", MoveNone, "g7g8k"},
      {"0000", MoveNone, "0000"},
      {"(none)", MoveNone, "(none)"},
      {"", MoveNone, ""},
      {"a1a8", make_move(A1, A8), "a1a8"},
      {"A1A8", MoveNone, "A1A8"},
  };
  // Each case is copied because to_move may rewrite its text: "g7g8N" comes back with a small
  // promotion letter, while "A1A8" stays as it is and matches no move.
  for (auto c : cases) {
    EXPECT_EQ(UCI::to_move(pos, c.text), c.expected) << c.text;
    EXPECT_EQ(c.text, c.after);
  }

  // In Chess960 mode the same castling move is found as "e1h1", and "e1g1" no longer names a move.
  pos.set("r3k3/6P1/8/8/8/8/8/R3K2R w HAa - 0 1", true, &si, nullptr);
  std::string text = "e1h1";
  EXPECT_EQ(UCI::to_move(pos, text), make<Castling>(E1, H1));
  text = "e1g1";
  EXPECT_EQ(UCI::to_move(pos, text), MoveNone);
}

}  // namespace
}  // namespace Torvane::Test
