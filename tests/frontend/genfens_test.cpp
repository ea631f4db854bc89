/*
 * Feeds request strings to parse_genfens through a string stream and compares the GenfensRequest
 * it fills with one table row. Accepted rows are compared field by field, so a row that leaves out
 * plies, depth or margin pins the defaults. Rejected rows need only a non-empty error text.
 */
#include "frontend/genfens.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Torvane;

namespace {

// The request words as a distributed testing client writes them, with the
// defaults each kind of opening gets.
TEST(GenfensRequestWords, DefaultsRangesAndLimits) {
  struct Case {
    const char* words;
    bool ok;
    std::int64_t count;
    std::uint64_t seed;
    const char* book;
    int minPlies, maxPlies, depth, margin;
  };
  // Several rows come in pairs around a limit: seed 18446744073709551615 is the largest 64-bit
  // value and passes, one more fails; depth 30 passes, 31 fails. A single plies number sets both
  // ends, so "plies 0" gives 0 and 0, while "4-12" gives 4 and 12.
  const Case cases[] = {
      {"64 seed 3141592653 book None ", true, 64, 3141592653u, "", 8, 9, 6, 400},
      {"64 seed 1 book NONE", true, 64, 1, "", 8, 9, 6, 400},
      {"5 seed 18446744073709551615 book Books/UHO.epd", true, 5, 18446744073709551615u,
       "Books/UHO.epd", 2, 4, 6, 400},
      {"5 seed 0 book b.epd plies 0", true, 5, 0, "b.epd", 0, 0, 6, 400},
      {"5 seed 0 book None plies 4-12 depth 9 margin 150", true, 5, 0, "", 4, 12, 9, 150},
      {"0 seed 0 book None", true, 0, 0, "", 8, 9, 6, 400},
      {"5 seed +7 book None", true, 5, 7, "", 8, 9, 6, 400},
      {"5 seed 18446744073709551616 book None", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed ++7 book None", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed 0x10 book None", false, 0, 0, "", 0, 0, 0, 0},
      {"+5 seed 1 book None", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed 1 book None depth 31", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed 1 book None depth 30 margin 100000", true, 5, 1, "", 8, 9, 30, 100000},
      {"5 seed 1 book None plies 3-", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed 1 book None plies 1001", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed 1 book None depth 0", false, 0, 0, "", 0, 0, 0, 0},
      {"5 seed 1 book None margin -3", false, 0, 0, "", 0, 0, 0, 0},
      {"-5 seed 1 book None", false, 0, 0, "", 0, 0, 0, 0},
      {"", false, 0, 0, "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::istringstream is(c.words);
    GenfensRequest r;
    std::string error;
    ASSERT_EQ(parse_genfens(is, r, error), c.ok) << c.words << ": " << error;
    // The numbers in a rejected row are fillers: the loop moves on before comparing them.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.words;
      continue;
    }
    EXPECT_EQ(r.count, c.count) << c.words;
    EXPECT_EQ(r.seed, c.seed) << c.words;
    EXPECT_EQ(r.book, c.book) << c.words;
    EXPECT_EQ(r.minPlies, c.minPlies) << c.words;
    EXPECT_EQ(r.maxPlies, c.maxPlies) << c.words;
    EXPECT_EQ(r.depth, c.depth) << c.words;
    EXPECT_EQ(r.margin, c.margin) << c.words;
  }
}

}  // namespace
