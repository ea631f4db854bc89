// The match tool's board: moves read and played on it, and the rules
// (tests/games/rules_test.cpp) seen through it.

#include <gtest/gtest.h>

#include "game_board.h"
#include "tools/tools_env.h"

using namespace Torvane;
using namespace Torvane::Match;

TEST(GameBoard, ThreefoldRepetitionOnTheThirdOccurrence) {
  GameBoard board;
  std::string error;
  ASSERT_TRUE(board.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", error));
  const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int round = 1; round <= 2; ++round)
    for (int i = 0; i < 4; ++i) {
      board.play(board.parse_uci(shuffle[i]));
      // The start position stands for the second time after 4 plies, the third after 8.
      EXPECT_EQ(board.rule_end(), round == 2 && i == 3 ? RuleEnd::Repetition : RuleEnd::None)
          << "ply " << board.plies();
    }
}

TEST(GameBoard, RejectsBadFenAndIllegalMoves) {
  GameBoard board;
  std::string error;
  EXPECT_FALSE(board.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1", error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(board.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", error));
  for (const char* bad : {"e2e5", "e7e5", "e1g1", "a1a1", "", "e2e4q", "zz"})
    EXPECT_EQ(board.parse_uci(bad), MoveNone) << bad;
}
