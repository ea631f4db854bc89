// The largest counts of the classic perft suite (hundreds of millions of leaves).

#include <gtest/gtest.h>

#include "board/movegen.h"
#include "board_test_env.h"
#include "epd_suite.h"

namespace Torvane::Test {
namespace {

TEST(PerftSlow, ClassicSuiteLargestCounts) {
  const auto cases = read_perft_suite(std::string(VELMORA_TEST_DATA) + "/classic.epd");
  ASSERT_FALSE(cases.empty());
  int checked = 0;
  for (const auto& pc : cases)
    for (const auto& [depth, expected] : pc.counts) {
      if (expected <= 100'000'000) continue;
      StateInfo si;
      Position pos;
      pos.set(pc.fen, false, &si, nullptr);
      EXPECT_EQ(perft<false>(pos, depth), expected) << pc.fen << " depth " << depth;
      ++checked;
    }
  EXPECT_EQ(checked, 2);
}

}  // namespace
}  // namespace Torvane::Test
