// Moves as text: every legal move of the perft suites (castling, en passant and
// promotions among them) reads back from its text in standard chess and in
// Chess960, and text that is no move is told apart from a move the position
// does not allow.

#include "board/move_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "board/epd_suite.h"
#include "board/movegen.h"
#include "board/position.h"
#include "test_board.h"

using namespace Torvane;

TEST(MoveText, EveryLegalMoveReadsBackFromItsText) {
  std::size_t castles = 0, promotions = 0;
  for (const bool chess960 : {false, true}) {
    const std::string suite = std::string(VELMORA_TEST_DATA) + (chess960 ? "/chess960.epd" : "/standard.epd");
    for (const auto& pc : Torvane::Test::read_perft_suite(suite)) {
      StateInfo si;
      Position pos;
      pos.set(pc.fen, chess960, &si, nullptr);
      for (const ExtMove& m : MoveList<Legal>(pos)) {
        std::string text = move_text(m.move, chess960);
        EXPECT_EQ(parse_move(pos, text), m.move) << pc.fen << " " << text;
        if (type_of(m.move) == Castling) {
          ++castles;
          // Standard chess names the king's step, Chess960 the rook's square.
          const Square from = from_sq(m.move), rook = to_sq(m.move);
          const Square named = chess960 ? rook : make_square(rook > from ? FileG : FileC, rank_of(from));
          const std::string square{char('a' + file_of(named)), char('1' + rank_of(named))};
          EXPECT_EQ(text.substr(2, 2), square) << pc.fen;
        }
        if (type_of(m.move) == Promotion) {
          ++promotions;
          text[4] = char(std::toupper(text[4]));
          EXPECT_EQ(parse_move(pos, text), m.move) << text;
        }
      }
    }
  }
  EXPECT_GT(castles, 0u);
  EXPECT_GT(promotions, 0u);
  EXPECT_EQ(move_text(MoveNone, false), "(none)");
  EXPECT_EQ(move_text(MoveNull, false), "0000");
}

TEST(MoveText, TextThatIsNoMoveAndMovesThePositionRefuses) {
  const struct {
    const char* text;
    bool isMove;
  } cases[] = {
      {"e2e4", true}, {"e7e8q", true}, {"e7e8N", true}, {"e1h1", true}, {"a1a1", true},
      {"e2e9", false}, {"e2", false},  {"e2e4qq", false}, {"e7e8k", false}, {"0000", false},
      {"E2E4", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_move_text(c.text), c.isMove) << c.text;

  StateInfo si;
  Position pos;
  pos.set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, &si, nullptr);
  // The king taking its own rook is Chess960's text, not standard chess's.
  EXPECT_EQ(parse_move(pos, "e1h1"), MoveNone);
  EXPECT_EQ(type_of(parse_move(pos, "e1g1")), Castling);
  EXPECT_EQ(parse_move(pos, "e2e4"), MoveNone);
  EXPECT_EQ(parse_move(pos, "e1e3"), MoveNone);
}
