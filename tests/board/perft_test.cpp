// Leaf counts of the reference perft suites.

#include <gtest/gtest.h>

#include <algorithm>

#include "board/movegen.h"
#include "epd_suite.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

#ifdef VELMORA_SANITIZED
// Sanitized builds run only the depths whose leaf counts stay small.
constexpr std::uint64_t LeafLimit = 50000;
#else
constexpr std::uint64_t LeafLimit = ~std::uint64_t(0);
#endif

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
      ASSERT_EQ(perft(pos, depth), expected) << pc.fen << " depth " << depth;
    }
    // Perft must leave the position exactly as it found it.
    EXPECT_EQ(pos.fen(), Position().set(pc.fen, chess960, &si, nullptr).fen());
  }
}

TEST(Perft, StandardSuite) { run_suite("standard.epd", false); }

TEST(Perft, Chess960Suite) { run_suite("chess960.epd", true); }

// The two largest counts of this suite run in the slow test program.
TEST(Perft, ClassicSuite) { run_suite("classic.epd", false, 2); }

}  // namespace
}  // namespace Torvane::Test
