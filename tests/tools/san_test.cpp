// SAN of moves in positions chosen for one rule each, and reading it back.

#include <gtest/gtest.h>

#include "board/position.h"
#include "frontend/notation.h"
#include "game_board.h"
#include "san.h"
#include "tools/tools_env.h"

using namespace Torvane;
using namespace Torvane::Match;

TEST(San, WritesEachRuleAndReadsItBack) {
  struct Case {
    const char* fen;
    const char* uci;
    const char* san;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "e4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3"},
      {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "e4d5", "exd5"},
      {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", "f3e5", "Nxe5"},
      // Castling both ways, for both colours.
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", "O-O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
      // Promotion, plain and with a capture (and check along the eighth rank).
      {"1n5k/P7/8/8/8/8/8/7K w - - 0 1", "a7a8n", "a8=N"},
      {"1n5k/P7/8/8/8/8/8/7K w - - 0 1", "a7b8q", "axb8=Q+"},
      // Disambiguation by file, by rank, by both; a pinned twin needs none.
      {"4k3/8/8/8/8/8/8/1N3N1K w - - 0 1", "b1d2", "Nbd2"},
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "a1a3", "R1a3"},
      {"7k/8/8/8/Q1Q5/8/Q7/4K3 w - - 0 1", "a4b3", "Qa4b3"},
      {"4k3/4r3/8/8/8/8/4N3/1N2K3 w - - 0 1", "b1c3", "Nc3"},
      // Check and mate signs.
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8+"},
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", "Ra8#"},
      // En passant is a pawn capture onto the empty square.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", "exd6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.uci);
    GameBoard board;
    std::string error;
    ASSERT_TRUE(board.set(c.fen, error)) << error;
    const Move m = board.parse_uci(c.uci);
    ASSERT_NE(m, MoveNone);
    const std::string fenBefore = board.position().fen();
    EXPECT_EQ(to_san(board.position(), m), c.san);
    EXPECT_EQ(board.position().fen(), fenBefore);  // the trial move is undone
    EXPECT_EQ(from_san(board.position(), c.san), m);
  }
}

TEST(San, ReadingAcceptsCommonSpellingsAndRejectsWrongOnes) {
  GameBoard board;
  std::string error;
  ASSERT_TRUE(board.set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", error));
  Position& pos = board.position();
  EXPECT_EQ(from_san(pos, "0-0"), board.parse_uci("e1g1"));
  EXPECT_EQ(from_san(pos, "O-O-O!?"), board.parse_uci("e1c1"));
  EXPECT_EQ(from_san(pos, "Rxa8#"), board.parse_uci("a1a8"));  // "#" where "+" is due
  EXPECT_EQ(from_san(pos, "Rxa8"), board.parse_uci("a1a8"));
  EXPECT_EQ(from_san(pos, "Ra8"), MoveNone);  // a capture must say so
  EXPECT_EQ(from_san(pos, "Rb8"), MoveNone);  // no rook reaches b8
  EXPECT_EQ(from_san(pos, "Rd1"), board.parse_uci("a1d1"));
  EXPECT_EQ(from_san(pos, "e4"), MoveNone);
  EXPECT_EQ(from_san(pos, ""), MoveNone);
}
