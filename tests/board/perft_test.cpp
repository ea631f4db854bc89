// Leaf counts of the reference perft suites, and the printed root lines.

#include <gtest/gtest.h>

#include <algorithm>

#include "board/movegen.h"
#include "board_test_env.h"
#include "epd_suite.h"

namespace Torvane::Test {
namespace {

#ifdef VELMORA_SANITIZED
// Sanitized builds run only the depths whose leaf counts stay small.
constexpr std::uint64_t LeafLimit = 50000;
#else
constexpr std::uint64_t LeafLimit = ~std::uint64_t(0);
#endif

std::uint64_t leaves(Position& pos, int depth) {
  return depth == 1 ? MoveList<Legal>(pos).size() : perft<false>(pos, depth);
}

void run_suite(const std::string& file, bool chess960, std::size_t skipLargest = 0) {
  const auto cases = read_perft_suite(std::string(VELMORA_TEST_DATA) + "/" + file);
  ASSERT_FALSE(cases.empty()) << file;
  const auto skipped = largest_counts(cases, skipLargest);
  for (const auto& pc : cases) {
    StateInfo si;
    Position pos;
    pos.set(pc.fen, chess960, &si, nullptr);
    for (const auto& [depth, expected] : pc.counts) {
      if (expected > LeafLimit || std::find(skipped.begin(), skipped.end(), expected) != skipped.end()) break;
      ASSERT_EQ(leaves(pos, depth), expected) << pc.fen << " depth " << depth;
    }
    // Perft must leave the position exactly as it found it.
    EXPECT_EQ(pos.fen(), Position().set(pc.fen, chess960, &si, nullptr).fen());
  }
}

TEST(Perft, StandardSuite) { run_suite("standard.epd", false); }

TEST(Perft, Chess960Suite) { run_suite("chess960.epd", true); }

// The two largest counts of this suite run in the slow test program.
TEST(Perft, ClassicSuite) { run_suite("classic.epd", false, 2); }

TEST(Perft, RootLinesInGenerationOrder) {
  StateInfo si;
  Position pos;
  pos.set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &si, nullptr);
  testing::internal::CaptureStdout();
  const std::uint64_t n = perft<true>(pos, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(out,
            "a2a3: 1\nb2b3: 1\nc2c3: 1\nd2d3: 1\ne2e3: 1\nf2f3: 1\ng2g3: 1\nh2h3: 1\n"
            "a2a4: 1\nb2b4: 1\nc2c4: 1\nd2d4: 1\ne2e4: 1\nf2f4: 1\ng2g4: 1\nh2h4: 1\n"
            "b1a3: 1\nb1c3: 1\ng1f3: 1\ng1h3: 1\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(perft<true>(pos, 3), 8902u);
  const std::string out3 = testing::internal::GetCapturedStdout();
  EXPECT_NE(out3.find("e2e4: 600\n"), std::string::npos);
  EXPECT_NE(out3.find("g1f3: 440\n"), std::string::npos);
}

TEST(Perft, RootLinesUseChess960CastlingNotation) {
  StateInfo si;
  Position pos;
  const std::string fen = "4k3/8/8/8/8/8/8/R3K2R w HA - 0 1";
  pos.set(fen, true, &si, nullptr);
  testing::internal::CaptureStdout();
  perft<true>(pos, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("e1h1: 1\n"), std::string::npos);
  EXPECT_NE(out.find("e1a1: 1\n"), std::string::npos);

  pos.set("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, &si, nullptr);
  testing::internal::CaptureStdout();
  perft<true>(pos, 1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("e1g1: 1\n"), std::string::npos);
  EXPECT_NE(out.find("e1c1: 1\n"), std::string::npos);
}

}  // namespace
}  // namespace Torvane::Test
