// PGN games as training data: the move comments' scores, SAN as match runners
// write it, a table of whole games (castling, promotions, mate scores, moves
// without a score, damaged games), and convert over PGN files.

#include "games/pgn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frontend/notation.h"
#include "train/convert.h"
#include "train/packed.h"
#include "train_fixtures.h"

namespace Torvane::Test {
namespace {

namespace fs = std::filesystem;

TEST(PgnComment, ScoresAsMatchRunnersWriteThem) {
  struct Case {
    const char* comment;
    bool isScore;
    bool keepable;
    int score;
    bool mate;
  };
  const Case cases[] = {
      {"+0.31/12 0.152s", true, true, 31, false},
      {"-0.20/11 0.141s", true, true, -20, false},
      {"0.00/0", true, true, 0, false},
      {" +1.5/7", true, true, 150, false},
      {"+9/3", true, true, 900, false},
      {"-0.005/3", true, true, -1, false},  // hundredths, rounded
      {"+0.31/12, 0.152s, n=4413", true, true, 31, false},
      {"-M3/20 1.003s", true, true, -3, true},
      {"+M1/3", true, true, 1, true},
      {"M5/9", true, true, 5, true},
      {"+327.67/30", true, true, 32767, false},
      {"+327.68/30", true, false, 0, false},
      {"+M0/1", true, false, 0, false},
      {"-M1001/3", true, false, 0, false},
      {"book", false, false, 0, false},
      {"", false, false, 0, false},
      {"+0.31", false, false, 0, false},  // no depth: not the runners' score
      {"+0.31/", false, false, 0, false},
      {"+0.31/12s", false, false, 0, false},
      {"White mates", false, false, 0, false},
      {"M/3", false, false, 0, false},
  };
  for (const Case& c : cases) {
    int score = 12345;
    bool mate = false;
    std::string reason;
    EXPECT_EQ(Games::comment_score(c.comment, score, mate, reason), c.isScore) << c.comment;
    if (!c.isScore) continue;
    EXPECT_EQ(reason.empty(), c.keepable) << c.comment << ": " << reason;
    if (c.keepable) {
      EXPECT_EQ(score, c.score) << c.comment;
      EXPECT_EQ(mate, c.mate) << c.comment;
    }
  }
}

TEST(PgnSan, ReadsWhatWritersProduce) {
  struct Case {
    const char* fen;
    const char* san;
    const char* uci;  // "" for no move
  };
  const Case cases[] = {
      {StartFen.c_str(), "Nf3", "g1f3"},
      {StartFen.c_str(), "Ngf3", "g1f3"},    // a from-file that need not be named
      {StartFen.c_str(), "Ng1f3", "g1f3"},   // or the whole square
      {StartFen.c_str(), "e4!?", "e2e4"},
      {StartFen.c_str(), "Nd2", ""},        // the knight cannot go there
      {StartFen.c_str(), "e5", ""},
      {StartFen.c_str(), "Zz9", ""},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O", "e1g1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "0-0-0", "e1c1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O-O+", "e8c8"},
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "R1a3", "a1a3"},
      {"4k3/8/8/R7/8/R7/8/4K3 w - - 0 1", "Ra4", ""},  // either rook: ambiguous
      {"4k3/8/8/R7/8/R7/8/4K3 w - - 0 1", "R5a4", "a5a4"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6 e.p.", "e5d6"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6", "e5d6"},
      {"3r4/2P3k1/8/8/8/8/6p1/4K3 w - - 0 1", "cxd8=Q", "c7d8q"},
      {"3r4/2P3k1/8/8/8/8/6p1/4K3 w - - 0 1", "cxd8N", "c7d8n"},
      {"3r4/2P3k1/8/8/8/8/6p1/4K3 w - - 0 1", "cxd8", ""},  // a promotion must name its piece
      {"3r4/2P3k1/8/8/8/8/6p1/4K3 b - - 0 1", "g1=R", "g2g1r"},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    const Move m = Games::san_move(b.pos, c.san);
    EXPECT_EQ(m == MoveNone ? std::string() : UCI::move(m, false), c.uci) << c.fen << " " << c.san;
  }
}

// One recorded position as the test states it: the move, and its score or none.
struct Ply {
  std::string move;
  bool scored;
  int score = 0;
  bool mate = false;
};

struct GameCase {
  const char* what;
  std::string pgn;
  std::string reason;  // part of the fault, or "" for a good game
  std::string fen = "";
  Games::Result result = Games::Result::Draw;
  std::vector<Ply> plies = {};
};

const std::string PgnCastling =
    "[Event \"velmora-match\"]\n[White \"a\"]\n[Black \"b\"]\n[Result \"1/2-1/2\"]\n\n"
    "1. e4 {+0.31/12 0.152s} e5 {-0.20/11 0.141s} 2. Nf3 {+0.25/13 0.1s} Nc6 {-0.18/12 0.1s}\n"
    "3. Bc4 {+0.30/12 0.1s} Nf6 {-0.22/12 0.1s} 4. 0-0 {+0.28/12 0.1s} Bc5 {-0.2/11 0.1s}\n"
    "5. d3 {+0.10/10 0.1s} d6 {0.00/9 0.1s} 6. Bg5 {+0.05/9 0.1s} Bg4 {-0.04/9 0.1s}\n"
    "7. Nc3 {+0.02/9} Qd7 {0.00/9} 8. Qd2 {+0.01/9} O-O-O {-0.01/9} {Draw by adjudication} 1/2-1/2\n";

// From a FEN, Black first: promotions with and without '=', a capture that
// promotes, a book move, a move with no comment, a mate score.
const std::string PgnPromotions =
    "[FEN \"3r4/2P3k1/8/8/8/8/6p1/4K3 b - - 0 50\"]\n[SetUp \"1\"]\n[Result \"1-0\"]\n\n"
    "50... g1N 51. cxd8=Q {+3.10/10 0.1s} Kf7 {book} 52. Qd7+ Kf6 {-M3/20 0.2s} 1-0\n";

// A NAG, a variation with a score of its own, move numbers glued to moves,
// a line comment.
const std::string PgnVariation =
    "[Result \"0-1\"]\n\n1.e4 $1 (1. d4 d5 {+0.10/2}) 1...c5 {-0.30/5} ; -0.99/9 is no score here\n"
    "2.Nf3 {+0.20/5} 0-1\n";

std::vector<GameCase> game_cases() {
  const std::string start = StartFen;
  return {
      {"castling both ways", PgnCastling, "", start, Games::Result::Draw,
       {{"e2e4", true, 31}, {"e7e5", true, -20}, {"g1f3", true, 25}, {"b8c6", true, -18},
        {"f1c4", true, 30}, {"g8f6", true, -22}, {"e1g1", true, 28}, {"f8c5", true, -20},
        {"d2d3", true, 10}, {"d7d6", true, 0}, {"c1g5", true, 5}, {"c8g4", true, -4},
        {"b1c3", true, 2}, {"d8d7", true, 0}, {"d1d2", true, 1}, {"e8c8", true, -1}}},
      {"promotions and a mate score", PgnPromotions, "", "3r4/2P3k1/8/8/8/8/6p1/4K3 b - - 0 50",
       Games::Result::WhiteWins,
       {{"g2g1n", false}, {"c7d8q", true, 310}, {"g7f7", false}, {"d8d7", false}, {"f7f6", true, -3, true}}},
      {"variation and NAG", PgnVariation, "", start, Games::Result::BlackWins,
       {{"e2e4", false}, {"c7c5", true, -30}, {"g1f3", true, 20}}},
      {"EPD in the FEN tag", "[FEN \"4k3/8/8/3pP3/8/8/8/4K3 w - d6\"]\n\n1. exd6 e.p. {+5.00/5} 1-0", "",
       "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", Games::Result::WhiteWins, {{"e5d6", true, 500}}},
      {"an illegal move", "1. e4 {+0.1/1} e5 2. Ke3 1-0", "illegal move Ke3 at ply 2"},
      {"cut after the moves", "[Result \"1-0\"]\n\n1. e4 {+0.1/1} e5", "no result after the moves"},
      {"a comment left open", "1. e4 {+0.1/1 e5 1-0", "a comment that never closes"},
      {"a variation left open", "1. e4 (1. d4 d5 1-0", "a variation that never closes"},
      {"results that disagree", "[Result \"1-0\"]\n\n1. e4 e5 0-1", "the Result tag says 1-0 but the moves end in 0-1"},
      {"an unfinished game", "1. e4 e5 *", "unfinished game"},
      {"another variant", "[Variant \"Chess960\"]\n\n1. e4 e5 1-0", "variant \"Chess960\" is not standard chess"},
      {"a bad FEN tag", "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n1-0", "bad FEN tag"},
      {"a score beyond range", "1. e4 {+400.00/3} 1-0", "beyond what a game file holds at ply 0"},
      {"a bad tag line", "[Event \"open\n\n1. e4 1-0", "bad tag line"},
  };
}

TEST(PgnGame, TableOfGames) {
  for (const GameCase& c : game_cases()) {
    Games::Game game;
    std::string reason;
    const bool ok = Games::parse_pgn_game(c.pgn, game, reason);
    if (!c.reason.empty()) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
      continue;
    }
    ASSERT_TRUE(ok) << c.what << ": " << reason;
    EXPECT_EQ(game.fen, c.fen) << c.what;
    EXPECT_EQ(game.result, c.result) << c.what;
    ASSERT_EQ(game.positions.size(), c.plies.size()) << c.what;
    Board b(game.fen);
    for (std::size_t i = 0; i < c.plies.size(); ++i) {
      const Games::GamePosition& gp = game.positions[i];
      const Ply& want = c.plies[i];
      EXPECT_EQ(UCI::move(gp.move, false), want.move) << c.what << " ply " << i;
      EXPECT_EQ(gp.scored, want.scored) << c.what << " ply " << i;
      EXPECT_EQ(gp.ply, b.pos.game_ply()) << c.what << " ply " << i;
      if (want.scored) {
        EXPECT_EQ(gp.score, want.score) << c.what << " ply " << i;
        EXPECT_EQ(gp.mate, want.mate) << c.what << " ply " << i;
      }
      b.play({want.move});
    }
  }
}

// convert over PGN files, plain and compressed: games split at their tags,
// faults named by file and game, moves without a score left out.
TEST(PgnConvert, GamesBecomeTrainingPositions) {
  ScratchDir dir;
  const std::string damaged = "[Event \"cut\"]\n\n1. e4 {+0.1/1} e5 2. Ke3 {+0.1/1} 1-0\n";
  write_bytes(dir / "games.pgn", PgnCastling + "\n" + PgnPromotions + "\n" + damaged + "\n" + PgnVariation);
  write_bytes(dir / "more.pgn.xz", xz_stream("\xEF\xBB\xBF" + PgnVariation + "\n" + PgnCastling));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Train::run_convert({"--out", dir / "out", "--min-ply", "0", "--val-every", "1000", "--threads",
                                       "1", dir / "games.pgn", dir / "more.pgn.xz"});
  const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0) << err;

  // The damaged game is the third, starting on line 17.
  EXPECT_NE(err.find(dir / "games.pgn" + ": game 3 (line 17): illegal move Ke3 at ply 2"), std::string::npos) << err;
  auto row = [&out](const std::string& label) {
    const std::size_t at = out.find("  " + label + " ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(out.find_first_not_of(' ', at + label.size() + 2)));
  };
  EXPECT_EQ(row("games read"), 6) << out;
  EXPECT_EQ(row("games rejected"), 1) << out;
  EXPECT_EQ(row("positions read"), 16 + 5 + 3 + 3 + 16) << out;
  EXPECT_EQ(row("filtered: no score"), 3 + 1 + 1) << out;
  EXPECT_EQ(row("filtered: in check"), 1) << out;
  EXPECT_EQ(row("filtered: capture"), 1) << out;

  // What is kept carries the comment's score for the side to move.
  std::vector<Train::PackedPosition> val, train;
  std::string error;
  ASSERT_TRUE(Train::load_packed(dir / "out", "val", val, error)) << error;
  ASSERT_TRUE(Train::load_packed(dir / "out", "train", train, error)) << error;
  train.insert(train.end(), val.begin(), val.end());
  ASSERT_EQ(train.size(), 16u + 2 + 2 + 16) << out;
  EXPECT_EQ(fs::path(dir / "out/games.train.bin").filename(), "games.train.bin");
  // The position after 1. e4 in both games: each comment's score for Black, and
  // each game's result from Black's side.
  std::multiset<std::pair<int, int>> afterE4;
  for (const auto& p : train)
    if (Train::to_fen(p) == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b - - 0 1") afterE4.insert({p.score, p.result});
  EXPECT_EQ(afterE4, (std::multiset<std::pair<int, int>>{{-30, 1}, {-30, 1}, {-20, 0}, {-20, 0}}));
}

}  // namespace
}  // namespace Torvane::Test
