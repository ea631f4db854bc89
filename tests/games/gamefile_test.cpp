// The line reader over plain, xz and gzip files, and the game-line parser and replay.

#include "games/gamefile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/epd_suite.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "frontend/notation.h"
#include "games/games_fixtures.h"

namespace Torvane::Test {
namespace {

using Games::Game;
using Games::GameParser;
using Games::GamePosition;
using Games::LineReader;

// Lines of distinct content and fixed length, so a line cut anywhere differs from its original.
std::vector<std::string> numbered_lines(int first, int count) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) {
    std::string s = "line " + std::to_string(i) + " ";
    s.resize(60, char('a' + i % 26));
    lines.push_back(s);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

struct ReadBack {
  std::vector<std::string> lines;
  bool failed;
  bool cutShort;
  std::string error;
};

ReadBack read_all(const std::string& path) {
  LineReader reader;
  ReadBack r;
  EXPECT_TRUE(reader.open(path)) << reader.error();
  std::string_view line;
  while (reader.next(line)) {
    r.lines.emplace_back(line);
    EXPECT_EQ(reader.line_number(), r.lines.size());
  }
  EXPECT_FALSE(reader.next(line)) << "a finished reader stays finished";
  r.failed = reader.failed();
  r.cutShort = reader.cut_short();
  r.error = reader.error();
  return r;
}

TEST(LineReader, PlainTextEndsOfLinesAndLineNumbers) {
  ScratchDir dir;
  // CR-LF, empty lines kept, a last line without its newline.
  write_bytes(dir / "games.txt", "first\r\n\nthird\nlast");
  const ReadBack r = read_all(dir / "games.txt");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "", "third", "last"}));
  EXPECT_FALSE(r.failed);

  write_bytes(dir / "empty.txt", "");
  EXPECT_TRUE(read_all(dir / "empty.txt").lines.empty());

  LineReader reader;
  EXPECT_FALSE(reader.open(dir / "missing.txt.xz"));
  EXPECT_NE(reader.error().find(dir / "missing.txt.xz" + ": cannot open"), std::string::npos) << reader.error();
}

// Several streams or members in one file, a line longer than the reader's first
// buffer, and the byte count that drives the progress estimate.
TEST(LineReader, CompressedRoundTrips) {
  ScratchDir dir;
  const auto a = numbered_lines(0, 20000), b = numbered_lines(20000, 30000);
  const std::string longLine(3 << 20, 'x');
  std::vector<std::string> all = a;
  all.push_back(longLine);
  all.insert(all.end(), b.begin(), b.end());

  const std::string textA = joined(a) + longLine + "\n", textB = joined(b);
  struct Case { std::string name, bytes; } cases[] = {
      {"games.txt.xz", xz_stream(textA) + xz_stream(textB)},
      {"games.txt.gz", gz_member(textA) + gz_member(textB)},
      {"games.txt", textA + textB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    LineReader reader;
    ASSERT_TRUE(reader.open(dir / c.name));
    EXPECT_EQ(reader.file_size(), c.bytes.size());
    std::string_view line;
    std::size_t n = 0;
    while (reader.next(line)) {
      if (n < all.size() && line != all[n]) {
        ADD_FAILURE() << "line " << n + 1 << " differs";
        break;
      }
      ++n;
    }
    EXPECT_FALSE(reader.failed()) << reader.error();
    EXPECT_EQ(n, all.size());
    EXPECT_EQ(reader.bytes_read(), c.bytes.size());
  }
}

// A file whose last stream is cut short, or that is damaged or no compressed data
// at all, gives every whole line before the fault and then the fault with its line.
TEST(LineReader, DamagedFilesReportTheFaultAfterTheWholeLines) {
  ScratchDir dir;
  const auto a = numbered_lines(0, 3000), b = numbered_lines(3000, 3000);
  const auto all = numbered_lines(0, 6000);
  const std::string xzB = xz_stream(joined(b)), gzB = gz_member(joined(b));
  std::string corrupt = xz_stream(joined(b));
  corrupt[corrupt.size() / 2] ^= 0x55;

  struct Case {
    std::string name, bytes, fault;
    std::size_t minLines, maxLines;  // whole lines expected before the fault
    bool intact;  // the lines given are the originals (a damaged block may decode to garbage before its check fails)
    bool cut;     // reported as a cut (the lines before it usable), not as damage
  } cases[] = {
      {"cut.txt.xz", xz_stream(joined(a)) + xzB.substr(0, xzB.size() / 2), "xz data cut short", 3000, 5999, true, true},
      {"cut-end.txt.xz", xz_stream(joined(a)) + xzB.substr(0, xzB.size() - 1), "xz data cut short", 3000, 6000, true, true},
      {"cut.txt.gz", gz_member(joined(a)) + gzB.substr(0, gzB.size() / 2), "gzip data cut short", 3000, 5999, true, true},
      {"corrupt.txt.xz", corrupt, "corrupt xz data", 0, 3000, false, false},
      {"plain.txt.xz", joined(a), "not xz data", 0, 0, true, false},
      {"plain.txt.gz", joined(a), "corrupt gzip data", 0, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    const ReadBack r = read_all(dir / c.name);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.cutShort, c.cut);
    EXPECT_GE(r.lines.size(), c.minLines);
    EXPECT_LE(r.lines.size(), c.maxLines);
    // Every line given is whole: the partial line at the cut is held back.
    for (std::size_t i = 0; c.intact && i < r.lines.size(); ++i)
      if (r.lines[i] != all[i]) {
        ADD_FAILURE() << "line " << i + 1 << " is not the original";
        break;
      }
    const std::string where = dir / c.name + ":" + std::to_string(r.lines.size() + 1) + ": ";
    EXPECT_EQ(r.error.rfind(where, 0), 0u) << r.error;
    EXPECT_NE(r.error.find(c.fault), std::string::npos) << r.error;
  }
}

// The allocation-free move reader against the protocol's move reader, on every
// legal move of the perft suite (castling, en passant and promotions among them).
TEST(GameMoves, ReadAsTheProtocolReadsThem) {
  std::size_t castles = 0, promotions = 0;
  for (const auto& pc : read_perft_suite(std::string(VELMORA_TEST_DATA) + "/standard.epd")) {
    StateInfo si;
    Position pos;
    pos.set(pc.fen, false, &si, nullptr);
    for (const ExtMove& m : MoveList<Legal>(pos)) {
      std::string text = UCI::move(m.move, false);
      EXPECT_EQ(parse_move(pos, text), m.move) << pc.fen << " " << text;
      castles += type_of(m.move) == Castling;
      if (type_of(m.move) == Promotion) {
        ++promotions;
        text[4] = char(std::toupper(text[4]));
        EXPECT_EQ(parse_move(pos, text), m.move) << text;
      }
    }
    // Text that is often no legal move, or no move at all: the king taking its
    // own rook, a promotion without its piece, squares off the board.
    for (std::string text : {"e1h1", "e8a8", "a7a8", "e2e9", "e2", "e2e4qq", "0000", "a1a1"}) {
      const Move m = parse_move(pos, text);
      EXPECT_EQ(m, UCI::to_move(pos, text)) << pc.fen << " " << text;
      if (m != MoveNone) {
        EXPECT_NE(type_of(m), Castling) << pc.fen << " " << text;
      }
    }
  }
  EXPECT_GT(castles, 0u);
  EXPECT_GT(promotions, 0u);
}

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
const std::string HandGameTwo =
    "8/P5k1/8/8/8/8/6K1/8 w - - 3 40|1-0|a7a8q #5 g7f7 #-5 a8b7 #4 f7f6 #-4 g2g3 1200 f6e5 -1200";

struct Expected {
  const char* move;
  int score;
  bool mate;
  int ply;
  Color side;
  bool inCheck, capture, promotion;
};

TEST(GameParser, ParsesAndReplaysGames) {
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
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(lastFen, line == HandGameOne ? "rnbqkbnr/1p2pppp/p2p4/1B6/8/8/PPPP1PPP/RNBQK1NR b KQkq - 1 4"
                                       : "8/1Q6/5k2/8/8/6K1/8/8 b - - 4 42");
  }
  EXPECT_EQ(Game::result_for(Games::Result::WhiteWins, BLACK), -1);
  EXPECT_EQ(Game::result_for(Games::Result::BlackWins, BLACK), 1);
  EXPECT_EQ(Game::result_for(Games::Result::Draw, WHITE), 0);
}

TEST(GameParser, ReadsTheSharedSelfPlayData) {
  const std::string path = std::string(VELMORA_SHARED_DIR) + "/training/selfplay-classical-n5000-01.txt.xz";
  LineReader reader;
  if (!reader.open(path)) GTEST_SKIP() << "no self-play data: " << reader.error();
  GameParser parser;
  Game game;
  std::string_view line;
  std::string reason;
  std::size_t malformed = 0, positions = 0;
  while (reader.line_number() < 200 && reader.next(line)) {
    if (!parser.parse(line, game, reason)) {
      ++malformed;
      ADD_FAILURE() << path << ":" << reader.line_number() << ": " << reason;
    }
    positions += game.positions.size();
  }
  EXPECT_EQ(reader.line_number(), 200u);
  EXPECT_EQ(malformed, 0u);
  EXPECT_GT(positions, 200u * 40);
}

}  // namespace
}  // namespace Torvane::Test
