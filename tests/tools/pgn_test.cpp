// PGN of a finished game, tag for tag, and reading PGN back: comments,
// variations, move numbers, and a file cut off in the middle of a game.

#include <gtest/gtest.h>

#include "pgn.h"

using namespace Torvane::Match;

namespace {

GameRecord sample_game() {
  GameRecord g;
  g.round = 7;
  g.fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2";  // Black to move
  g.white = "nnue";
  g.black = "classical";
  g.whiteTc = g.blackTc = "10+0.1";
  auto ply = [](const char* san, int score, int depth, double ms, bool mate = false) {
    PlyRecord p;
    p.san = san, p.hasScore = true, p.score = score, p.depth = depth, p.timeMs = ms, p.mate = mate;
    return p;
  };
  g.plies = {ply("Nc6", -31, 12, 152), ply("Qh5", 12, 10, 1003.4), ply("Nf6", 5, 9, 10), ply("Qxf7#", 1, 1, 2, true)};
  g.plies[2].hasScore = false;
  g.result = GameResult::WhiteWins;
  g.ending = Ending::Checkmate;
  g.reason = "White mates";
  return g;
}

}  // namespace

TEST(Pgn, WritesTagsMovesAndComments) {
  PgnContext ctx;
  ctx.site = "box";
  ctx.date = "2024.05.01";
  const std::string expected =
      "[Event \"velmora-match\"]\n"
      "[Site \"box\"]\n"
      "[Date \"2024.05.01\"]\n"
      "[Round \"7\"]\n"
      "[White \"nnue\"]\n"
      "[Black \"classical\"]\n"
      "[Result \"1-0\"]\n"
      "[FEN \"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2\"]\n"
      "[SetUp \"1\"]\n"
      "[TimeControl \"10+0.1\"]\n"
      "[Termination \"normal\"]\n"
      "[PlyCount \"4\"]\n"
      "\n"
      "2... Nc6 {-0.31/12 0.152s} 3. Qh5 {+0.12/10 1.003s} Nf6 {0.010s} 4. Qxf7#\n"
      "{+M1/1 0.002s} {White mates} 1-0\n"
      "\n";
  EXPECT_EQ(pgn_game(sample_game(), ctx), expected);

  // From the start position: no FEN tag; different clocks get a tag each.
  GameRecord g = sample_game();
  g.startpos = true;
  g.fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  g.plies.clear();
  g.blackTc = "-";
  g.result = GameResult::BlackWins;
  g.ending = Ending::IllegalMove;
  g.reason = "White (nnue) makes an illegal move: e2e5 in {some} position";
  const std::string text = pgn_game(g, ctx);
  EXPECT_EQ(text.find("[FEN"), std::string::npos);
  EXPECT_NE(text.find("[WhiteTimeControl \"10+0.1\"]\n[BlackTimeControl \"-\"]"), std::string::npos);
  EXPECT_NE(text.find("[Termination \"rules infraction\"]"), std::string::npos);
  // Braces inside the reason would end the comment early.
  EXPECT_NE(text.find("{White (nnue) makes an illegal move: e2e5 in  some  position} 0-1\n"), std::string::npos);
}

TEST(Pgn, ReadsBackWhatItWrites) {
  PgnContext ctx;
  GameRecord g = sample_game();
  g.white = "a \"quoted\" name";
  const std::string text = pgn_game(g, ctx) + pgn_game(sample_game(), ctx);
  const auto games = read_pgn(text);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].tags.at("White"), "a \"quoted\" name");
  EXPECT_EQ(games[0].tags.at("Round"), "7");
  EXPECT_EQ(games[0].moves, (std::vector<std::string>{"Nc6", "Qh5", "Nf6", "Qxf7#"}));
  EXPECT_EQ(games[1].result, "1-0");
  EXPECT_EQ(games[1].endOffset, text.size() - 2);  // just past "1-0", before the blank line
}

TEST(Pgn, ReaderSkipsAnnotationsAndDropsACutOffGame) {
  const std::string other =
      "[Event \"x\"]\n[Result \"1/2-1/2\"]\n\n"
      "1.e4 e5 $1 2. Nf3 (2. f4 exf4 (2... d5)) 2... Nc6 ; a remark\n"
      "3. Bb5 {a {comment} 1/2-1/2\n\n";
  auto games = read_pgn(other);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].moves, (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6", "Bb5"}));
  EXPECT_EQ(games[0].result, "1/2-1/2");

  // Cut anywhere in the second game, only the first one is read, and it ends
  // where the file may be truncated to.
  const std::string two = other + other;
  for (std::size_t cut = other.size(); cut + 2 < two.size(); cut += 7) {
    const auto read = read_pgn(two.substr(0, cut));
    ASSERT_EQ(read.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(read[0].endOffset, other.size() - 2);
  }
  EXPECT_EQ(read_pgn(two.substr(0, two.size() - 3)).size(), 1u);  // "1/2-1/" is no result
  EXPECT_EQ(read_pgn(two).size(), 2u);
}
