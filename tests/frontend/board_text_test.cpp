// The "d" command's text form of a position (the tablebase lines are checked
// against the real tables in the tablebase tests).

#include <gtest/gtest.h>

#include <sstream>

#include "frontend/board_text.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

TEST(BoardText, BoardFenKeyAndCheckers) {
  StateInfo si;
  Position pos;
  pos.set("4k3/8/8/8/8/8/4r3/4K3 w - - 3 40", false, &si, nullptr);
  const std::string out = UCI::board_text(pos);
  const std::string expectedStart =
      "\n +---+---+---+---+---+---+---+---+\n"
      " |   |   |   |   | k |   |   |   | 8\n +---+---+---+---+---+---+---+---+\n";
  EXPECT_EQ(out.substr(0, expectedStart.size()), expectedStart);
  EXPECT_NE(out.find(" |   |   |   |   | r |   |   |   | 2\n"), std::string::npos);
  EXPECT_NE(out.find("   a   b   c   d   e   f   g   h\n\nFen: 4k3/8/8/8/8/8/4r3/4K3 w - - 3 40\nKey: "),
            std::string::npos);
  std::ostringstream key;
  key << std::hex << std::uppercase;
  key.width(16);
  key.fill('0');
  key << pos.key();
  EXPECT_NE(out.find("\nKey: " + key.str() + "\nCheckers: e2 "), std::string::npos);
  EXPECT_EQ(out.back(), ' ');  // no line end: the caller adds it
}

}  // namespace
}  // namespace Torvane::Test
