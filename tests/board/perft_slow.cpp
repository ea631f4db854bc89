// The largest counts of the classic perft suite (hundreds of millions of leaves).

#include <gtest/gtest.h>

#include <algorithm>

#include "board/movegen.h"
#include "epd_suite.h"
#include "test_board.h"

namespace Torvane::Test {
namespace {

TEST(PerftSlow, ClassicSuiteLargestCounts) {
  const auto cases = read_perft_suite(std::string(VELMORA_TEST_DATA) + "/classic.epd");
  ASSERT_FALSE(cases.empty());
  // The two largest leaf counts are taken across the whole suite, so both may come from one
  // position.
  const auto largest = largest_counts(cases, 2);
  int checked = 0;
  for (const auto& pc : cases)
    for (const auto& [depth, expected] : pc.counts) {
      // Matching is by count value, not by position and depth, so a count listed twice would be
      // searched twice and push the final total past 2.
      if (std::find(largest.begin(), largest.end(), expected) == largest.end()) continue;
      StateInfo si;
      Position pos;
      pos.set(pc.fen, false, &si, nullptr);
      EXPECT_EQ(perft(pos, depth), expected) << pc.fen << " depth " << depth;
      ++checked;
    }
  EXPECT_EQ(checked, 2);
}

}  // namespace
}  // namespace Torvane::Test
