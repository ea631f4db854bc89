// The rules that end a game, each in a position (or a move sequence) where it
// applies, and near misses where it must not.

#include <gtest/gtest.h>

#include "game_board.h"
#include "tools/tools_env.h"

using namespace Torvane;
using namespace Torvane::Match;

TEST(GameBoard, RuleEndsInPositions) {
  struct Case {
    const char* fen;
    RuleEnd end;
  } cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", RuleEnd::Checkmate},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", RuleEnd::Stalemate},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 100 80", RuleEnd::FiftyMoves},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 99 80", RuleEnd::None},
      // Mate on the hundredth ply wins: mate comes first.
      {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80", RuleEnd::Checkmate},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", RuleEnd::Material},
      {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", RuleEnd::Material},
      {"4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", RuleEnd::Material},   // bishops on one colour
      {"4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", RuleEnd::None},      // on both colours
      {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", RuleEnd::None},        // two knights can mate
      {"4k3/7p/8/8/8/8/8/4K3 w - - 0 1", RuleEnd::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fen);
    GameBoard board;
    std::string error;
    ASSERT_TRUE(board.set(c.fen, error)) << error;
    EXPECT_EQ(board.rule_end(), c.end);
  }
}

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
