// Durations in progress lines: rounded to the second, minutes and hours with
// two-digit remainders, and "-" where no duration can be known.

#include "util/duration.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Duration, TextRoundsToTheSecondAndMarksTheUnknowable) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},        {44.6, "45s"},       {59.4, "59s"},     {59.5, "1m00s"}, {725, "12m05s"},
      {3599.4, "59m59s"}, {3600, "1h00m"},   {11220, "3h07m"},  {-1, "-"},       {inf, "-"},
      {std::numeric_limits<double>::quiet_NaN(), "-"},          {2e8, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(Torvane::duration_text(c.seconds), c.text) << c.seconds;
}
