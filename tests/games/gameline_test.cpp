// The game-line parser: malformed lines rejected with their reason, games
// parsed and replayed, and the shared self-play data read whole.

#include "games/gameline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/games_fixtures.h"
#include "games/reader.h"

namespace Torvane::Test {
namespace {

using Games::Game;
using Games::GameParser;
using Games::GamePosition;
using Games::LineReader;

// Game lines go through one GameParser into a Game, whose positions are then compared with tables
// written by hand or simply counted. parse fills the Game or returns false with a reason, and
// replay walks a parsed Game, calling back with the board and the stored record of each position
// before its move is made. The parser and the Game are reused from line to line within a test, so
// state carried over from an earlier line would show up as a wrong result.
TEST(GameParser, RejectsMalformedLinesWithTheReason) {
  GameParser parser;
  Game game;
  for (const auto& c : malformed_lines()) {
    std::string reason;
    EXPECT_FALSE(parser.parse(c.line, game, reason)) << c.line;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.line << "\n  gave: " << reason;
  }
  // A rejected line leaves nothing behind for the next one.
  std::string reason;
  ASSERT_TRUE(parser.parse(StartFen + "|1/2-1/2|e2e4 10 e7e5 -5", game, reason)) << reason;
  EXPECT_EQ(game.positions.size(), 2u);
}

// Two hand-made games: en passant, captures, a check given and answered, a
// promotion, mate scores, and plies that count on from a late move number.
const std::string HandGameOne =
    StartFen + "|1-0|e2e4 30 a7a6 -40 e4e5 35 d7d5 -50 e5d6 60 c7d6 -55 f1b5 20 a6b5 -300";
// White to move at move 40 is ply 2 * (40 - 1) = 78, so the plies of this game run from 78 to 83.
const std::string HandGameTwo =
    "8/P5k1/8/8/8/8/6K1/8 w - - 3 40|1-0|a7a8q #5 g7f7 #-5 a8b7 #4 f7f6 #-4 g2g3 1200 f6e5 -1200";

// What the replay callback should see for one position. inCheck describes the board before the
// move, while capture and promotion describe the move itself.
struct Expected {
  const char* move;
  // Centipawns, or the signed number after "#" when mate is set: "#-5" is the score -5 with mate
  // true. The sign is kept as written in the line.
  int score;
  bool mate;
  int ply;
  Color side;
  bool inCheck, capture, promotion;
};

TEST(GameParser, ParsesAndReplaysGames) {
  // The capture e5d6 is en passant, so it must be flagged although its target square is empty. The
  // last row is in check from the bishop on b5 and captures it.
  const std::vector<Expected> one = {
      {"e2e4", 30, false, 0, WHITE, false, false, false},  {"a7a6", -40, false, 1, BLACK, false, false, false},
      {"e4e5", 35, false, 2, WHITE, false, false, false},  {"d7d5", -50, false, 3, BLACK, false, false, false},
      {"e5d6", 60, false, 4, WHITE, false, true, false},   {"c7d6", -55, false, 5, BLACK, false, true, false},
      {"f1b5", 20, false, 6, WHITE, false, false, false},  {"a6b5", -300, false, 7, BLACK, true, true, false},
  };
  const std::vector<Expected> two = {
      {"a7a8q", 5, true, 78, WHITE, false, false, true},  {"g7f7", -5, true, 79, BLACK, false, false, false},
      {"a8b7", 4, true, 80, WHITE, false, false, false},  {"f7f6", -4, true, 81, BLACK, true, false, false},
      {"g2g3", 1200, false, 82, WHITE, false, false, false}, {"f6e5", -1200, false, 83, BLACK, false, false, false},
  };
  GameParser parser;
  Game game;
  struct Case {
    std::string line;
    std::vector<Expected> expected;
    Games::Result result;
  };
  for (const Case& c : {Case{HandGameOne, one, Games::Result::WhiteWins}, Case{HandGameTwo, two, Games::Result::WhiteWins}}) {
    const std::string& line = c.line;
    const std::vector<Expected>& expected = c.expected;
    const Games::Result result = c.result;
    std::string reason;
    ASSERT_TRUE(parser.parse(line, game, reason)) << reason;
    EXPECT_EQ(game.result, result);
    // Stops the test on a mismatch, because the callback below indexes expected without a bounds
    // check.
    ASSERT_EQ(game.positions.size(), expected.size());
    std::size_t i = 0;
    std::string lastFen;
    parser.replay(game, [&](const Position& pos, const GamePosition& gp) {
      const Expected& e = expected[i++];
      SCOPED_TRACE(e.move);
      EXPECT_EQ(UCI::move(gp.move, false), e.move);
      EXPECT_EQ(gp.score, e.score);
      EXPECT_EQ(gp.mate, e.mate);
      EXPECT_EQ(gp.ply, e.ply);
      EXPECT_EQ(pos.game_ply(), e.ply);
      EXPECT_EQ(gp.sideToMove, e.side);
      EXPECT_EQ(pos.side_to_move(), e.side);
      EXPECT_EQ(gp.inCheck, e.inCheck);
      EXPECT_EQ(gp.capture, e.capture);
      EXPECT_EQ(gp.promotion, e.promotion);
      lastFen = pos.fen();
    });
    // The size check above does not show that replay visited every position; this count does.
    EXPECT_EQ(i, expected.size());
    // The callback runs before the move is made, so the last FEN still lacks the final move: in
    // the first game the bishop stands on b5 and a6b5 has not been played.
    EXPECT_EQ(lastFen, line == HandGameOne ? "rnbqkbnr/1p2pppp/p2p4/1B6/8/8/PPPP1PPP/RNBQK1NR b KQkq - 1 4"
                                       : "8/1Q6/5k2/8/8/6K1/8/8 b - - 4 42");
  }
  // The result is seen from the given colour: 1 for a win, 0 for a draw, -1 for a loss.
  EXPECT_EQ(Game::result_for(Games::Result::WhiteWins, BLACK), -1);
  EXPECT_EQ(Game::result_for(Games::Result::BlackWins, BLACK), 1);
  EXPECT_EQ(Game::result_for(Games::Result::Draw, WHITE), 0);
}

TEST(GameParser, ReadsTheSharedSelfPlayData) {
  const std::string path = std::string(VELMORA_SHARED_DIR) + "/training/selfplay-classical-n5000-01.txt.xz";
  LineReader reader;
  // The data may be absent, and the test is then skipped rather than failed.
  if (!reader.open(path)) GTEST_SKIP() << "no self-play data: " << reader.error();
  GameParser parser;
  Game game;
  std::string_view line;
  std::string reason;
  std::size_t malformed = 0, positions = 0;
  // The count is tested before next is called, so reading stops at 200 lines without fetching
  // another. A shorter file ends the loop early and fails the check on the line number.
  while (reader.line_number() < 200 && reader.next(line)) {
    if (!parser.parse(line, game, reason)) {
      ++malformed;
      ADD_FAILURE() << path << ":" << reader.line_number() << ": " << reason;
    }
    positions += game.positions.size();
  }
  EXPECT_EQ(reader.line_number(), 200u);
  EXPECT_EQ(malformed, 0u);
  // An average of more than 40 positions a game, which would catch a parser that accepts lines but
  // drops most of their moves.
  EXPECT_GT(positions, 200u * 40);
}

}  // namespace
}  // namespace Torvane::Test
