// The "go perft" output: one line per root move in generation order, then the total.

#include <gtest/gtest.h>

#include <atomic>

#include "frontend/perft.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

// Runs perft_divide on a fresh position and returns what it printed. The node count goes to total
// if that is given, and a null abort means that no stop flag is passed.
std::string divide(const std::string& fen, bool chess960, int depth, std::uint64_t* total = nullptr,
                   const std::atomic<bool>* abort = nullptr) {
  StateInfo si;
  Position pos;
  pos.set(fen, chess960, &si, nullptr);
  testing::internal::CaptureStdout();
  const std::uint64_t n = UCI::perft_divide(pos, depth, abort);
  if (total) *total = n;
  // Counting must leave the position as it was, so its FEN is compared with that of a newly set
  // one.
  EXPECT_EQ(pos.fen(), Position().set(fen, chess960, &si, nullptr).fen());
  return testing::internal::GetCapturedStdout();
}

TEST(PerftDivide, RootLinesInGenerationOrderThenTheTotal) {
  std::uint64_t n = 0;
  EXPECT_EQ(divide(StartFen, false, 1, &n),
            "a2a3: 1\nb2b3: 1\nc2c3: 1\nd2d3: 1\ne2e3: 1\nf2f3: 1\ng2g3: 1\nh2h3: 1\n"
            "a2a4: 1\nb2b4: 1\nc2c4: 1\nd2d4: 1\ne2e4: 1\nf2f4: 1\ng2g4: 1\nh2h4: 1\n"
            "b1a3: 1\nb1c3: 1\ng1f3: 1\ng1h3: 1\n"
            "\nNodes searched: 20\n\n");
  EXPECT_EQ(n, 20u);

  // Depth 2 counts the replies without making them, depth 3 recurses.
  EXPECT_NE(divide(StartFen, false, 2).find("e2e4: 20\n"), std::string::npos);
  // The root lines add up to the total. The 600 for e2e4 is the number of two-ply lines that
  // follow that move.
  const std::string out3 = divide(StartFen, false, 3, &n);
  EXPECT_EQ(n, 8902u);
  EXPECT_NE(out3.find("e2e4: 600\n"), std::string::npos);
  EXPECT_NE(out3.find("g1f3: 440\n"), std::string::npos);
  EXPECT_NE(out3.find("\nNodes searched: 8902\n\n"), std::string::npos);
}

TEST(PerftDivide, RootLinesUseChess960CastlingNotation) {
  // The castling rights are given as rook files here, and the root lines name the rook's square as
  // the target.
  std::string out = divide("4k3/8/8/8/8/8/8/R3K2R w HA - 0 1", true, 1);
  EXPECT_NE(out.find("e1h1: 1\n"), std::string::npos);
  EXPECT_NE(out.find("e1a1: 1\n"), std::string::npos);

  out = divide("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, 1);
  EXPECT_NE(out.find("e1g1: 1\n"), std::string::npos);
  EXPECT_NE(out.find("e1c1: 1\n"), std::string::npos);
}

TEST(PerftDivide, NoLegalMoveGivesOnlyTheTotal) {
  // The count starts at 1 so that the 0 expected below must have been written by the call. Black
  // is stalemated here, so there is no root move to list.
  std::uint64_t n = 1;
  EXPECT_EQ(divide("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, 3, &n), "\nNodes searched: 0\n\n");
  EXPECT_EQ(n, 0u);
}

TEST(PerftDivide, AStopBeforeTheFirstMovePrintsOnlyThatItStopped) {
  // The flag is already set when the count begins, so neither a root line nor a node total may
  // appear.
  const std::atomic<bool> stop{true};
  std::uint64_t n = 1;
  EXPECT_EQ(divide(StartFen, false, 4, &n, &stop), "info string perft stopped\n");
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace Torvane::Test
