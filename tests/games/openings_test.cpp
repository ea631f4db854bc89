// Opening lines: EPD and FEN forms, the counters, bad lines, the shared file,
// and a shuffle that gives one order per seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "games/games_fixtures.h"
#include "games/openings.h"

using namespace Torvane::Games;

// Four fields get the counters "0 1" appended, six fields come back unchanged, and EPD operations
// after the fourth field are dropped.
TEST(Openings, LinesBecomeSixFieldFens) {
  EXPECT_EQ(opening_fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3"),
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(opening_fen("8/8/8/8/8/8/8/K1k5 w - - 12 40"), "8/8/8/8/8/8/8/K1k5 w - - 12 40");
  EXPECT_EQ(opening_fen("8/8/8/8/8/8/8/K1k5 w - - bm Ka2; id \"x\";"), "8/8/8/8/8/8/8/K1k5 w - - 0 1");
  // Counters given as EPD operations are dropped like the rest: hmvc 3 and fmvn 9 still yield "0
  // 1", not "3 9".
  EXPECT_EQ(opening_fen("8/8/8/8/8/8/8/K1k5 w - - hmvc 3; fmvn 9;"), "8/8/8/8/8/8/8/K1k5 w - - 0 1");
  EXPECT_EQ(opening_fen("   "), "");
  EXPECT_EQ(opening_fen("# a comment"), "");
}

TEST(Openings, LoadsTheSharedFileAndNamesABadLine) {
  std::vector<std::string> fens;
  std::string error;
  ASSERT_TRUE(load_openings(std::string(VELMORA_TEST_DATA) + "/openings.epd", fens, error)) << error;
  EXPECT_GT(fens.size(), 100u);

  const std::string path = testing::TempDir() + "openings_bad.epd";
  std::ofstream(path) << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n\n"
                      << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1\n";
  EXPECT_FALSE(load_openings(path, fens, error));
  EXPECT_NE(error.find(":3: not a position"), std::string::npos) << error;
  // Fewer than four fields is no opening, though the board would read it.
  std::ofstream(path) << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n"
                      << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq\n";
  EXPECT_FALSE(load_openings(path, fens, error));
  EXPECT_NE(error.find(":2: not a position"), std::string::npos) << error;
  std::remove(path.c_str());
  EXPECT_FALSE(load_openings("/nonexistent/openings.epd", fens, error));
  // rfind from position 0 tests for a prefix, leaving the reason after the last colon free to vary
  // by system.
  EXPECT_EQ(error.rfind("cannot read the openings file /nonexistent/openings.epd: ", 0), 0u) << error;
  std::ofstream(path) << "# only a comment\n\n";
  // A readable file with nothing but skipped lines is a failure too, not an empty success.
  EXPECT_FALSE(load_openings(path, fens, error));
  EXPECT_NE(error.find("holds no position"), std::string::npos) << error;
  std::remove(path.c_str());
}

TEST(Openings, ShuffleDependsOnlyOnTheSeed) {
  std::vector<std::string> base;
  for (int i = 0; i < 50; ++i) base.push_back(std::to_string(i));
  auto a = base, b = base, c = base;
  shuffle_openings(a, 7);
  shuffle_openings(b, 7);
  shuffle_openings(c, 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, base);
  // Sorting destroys the shuffled order, so it comes after the order comparisons above.
  std::sort(a.begin(), a.end());
  // base is in numeric order but strings sort as text, "10" before "2", so it needs sorting too.
  auto sorted = base;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(a, sorted);  // a permutation
}
