// The number readers every program's command line goes through: the whole text
// or nothing, ranges checked, overflow caught rather than wrapped.

#include "util/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace Torvane;

TEST(Parse, WholeNumbersAreTheWholeTextWithinTheRange) {
  const struct {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {
      {"0", true, 0},           {"42", true, 42},          {"-7", true, -7},       {"007", true, 7},
      {"", false, 0},           {"-", false, 0},           {"+5", false, 0},       {" 5", false, 0},
      {"5 ", false, 0},         {"5x", false, 0},          {"0x10", false, 0},     {"1e3", false, 0},
      {"101", false, 0},        {"-101", false, 0},        {"99999999999999999999", false, 0},
      {"9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    // 12345 lies outside -100 to 100, so it cannot be mistaken for a parsed value. "101" fails on
    // the range alone, while "9223372036854775808" is 2^63, one more than a long long holds.
    long long v = 12345;
    EXPECT_EQ(parse_integer(c.text, -100, 100, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 12345) << '"' << c.text << "\" leaves the value alone on failure";
  }
  int n = 0;
  EXPECT_TRUE(parse_int("2147483647", 0, 2147483647, n));
  EXPECT_EQ(n, 2147483647);
  // One above the largest int: it must be refused, not wrapped to a negative number.
  EXPECT_FALSE(parse_int("2147483648", 0, 2147483647, n));
}

// The largest value is 2^64 - 1, and one more must fail. "-1" needs its own check because the C
// library's strtoull accepts a minus sign and would turn it into that largest value.
TEST(Parse, SeedsTakeEverySixtyFourBitValueAndNoSign) {
  std::uint64_t v = 0;
  EXPECT_TRUE(parse_unsigned("18446744073709551615", v));
  EXPECT_EQ(v, 18446744073709551615ULL);
  EXPECT_FALSE(parse_unsigned("18446744073709551616", v));
  EXPECT_FALSE(parse_unsigned("-1", v));
  EXPECT_FALSE(parse_unsigned("", v));
}

// "11" is well formed but outside -10 to 10, and "1e400" is beyond what a double can hold. "1,5"
// fails because a comma is no decimal point and the whole text must be used up.
TEST(Parse, NumbersAreFiniteDecimalsWithinTheRange) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0.5", true, 0.5}, {"-2", true, -2}, {"1e-3", true, 1e-3}, {"3.", true, 3},     {"", false, 0},
      {"inf", false, 0},  {"nan", false, 0}, {"0x1p3", false, 0}, {" 1", false, 0},   {"+1", false, 0},
      {"1,5", false, 0},  {"11", false, 0},  {"1e400", false, 0}, {"e", false, 0},
  };
  for (const auto& c : cases) {
    double v = 99;
    EXPECT_EQ(parse_number(c.text, -10, 10, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

// The protocol's readers take a word's leading number, as GUIs expect of "go"
// limits and spin values; what follows the number is ignored.
TEST(Parse, LeadingWholeNumbersReadAsAStreamReadsThem) {
  // With the full long long range as bounds, only overflow can refuse a well-formed number. The
  // lower limit is one larger in magnitude than the upper, so "-9223372036854775808" must pass
  // although its digits without the sign do not fit.
  const long long Min = std::numeric_limits<long long>::min(),
                  Max = std::numeric_limits<long long>::max();
  const struct {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {
      {"5", true, 5},
      {"+5", true, 5},
      {"-5", true, -5},
      {"12abc", true, 12},
      {"12.9", true, 12},
      {"1e3", true, 1},
      {"0x10", true, 0},
      {"-0", true, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"--5", false, 0},
      {"+-5", false, 0},
      {"abc", false, 0},
      {" 5", false, 0},
      {"9223372036854775807", true, Max},
      {"-9223372036854775808", true, Min},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999x", false, 0},
  };
  for (const auto& c : cases) {
    // Here a failure is a text with no leading number or one that overflows. "1e3" gives 1 because
    // reading stops at the 'e', and "0x10" gives 0 because it stops at the 'x'.
    long long v = 12345;
    EXPECT_EQ(parse_leading_integer(c.text, Min, Max, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 12345) << '"' << c.text << '"';
  }
  // The range is the field's: an int field refuses what does not fit it.
  long long v = 0;
  // The result is a long long either way, so the bounds passed in are what refuses 2147483648.
  EXPECT_TRUE(parse_leading_integer("-2147483648", INT32_MIN, INT32_MAX, v));
  EXPECT_FALSE(parse_leading_integer("2147483648", INT32_MIN, INT32_MAX, v));
}

// An exponent counts only when it has digits: "1e3" is 1000, but "4e" is 4 with the 'e' left over.
// "0x10" is 0, not 16, and "1e999" is refused rather than read as infinity.
TEST(Parse, LeadingNumbersAreDecimalAndFinite) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"64", true, 64},  {"8.9", true, 8.9}, {"4threads", true, 4}, {"1e3", true, 1000},
      {"4e", true, 4},   {".5e1", true, 5},  {"+2", true, 2},       {"-0.25", true, -0.25},
      {"0x10", true, 0}, {"", false, 0},     {"-", false, 0},       {".", false, 0},
      {"abc", false, 0}, {"nan", false, 0},  {"inf", false, 0},     {"1e999", false, 0},
      {" 5", false, 0},
  };
  for (const auto& c : cases) {
    // No row of the table expects 123, so finding it afterwards shows that a failed read left the
    // value alone.
    double v = 123;
    EXPECT_EQ(parse_leading_number(c.text, v), c.ok) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(v, c.ok ? c.value : 123) << '"' << c.text << '"';
  }
}
