#include "util/parse.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace Torvane {

bool parse_integer(std::string_view text, long long lo, long long hi, long long& out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude;
  if (!parse_unsigned(text.substr(negative ? 1 : 0), magnitude)) return false;
  // Beyond what a long long holds is out of every range.
  if (magnitude > std::uint64_t(std::numeric_limits<long long>::max())) return false;
  const long long v = negative ? -(long long)magnitude : (long long)magnitude;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_int(std::string_view text, int lo, int hi, int& out) {
  long long v;
  if (!parse_integer(text, lo, hi, v)) return false;
  out = int(v);
  return true;
}

bool parse_unsigned(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = std::uint64_t(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

bool parse_number(std::string_view text, double lo, double hi, double& out) {
  // strtod also reads blanks, a '+', hexadecimal, "inf" and "nan": none of them
  // is a number a user means here.
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_leading_number(std::string_view v, double& out) {
  // strtod alone would also read hexadecimal and the words "inf" and "nan", so
  // the number's extent is found first and only that is converted.
  auto digit = [&](std::size_t i) { return i < v.size() && v[i] >= '0' && v[i] <= '9'; };
  std::size_t i = 0, digits = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  for (; digit(i); ++i) ++digits;
  if (i < v.size() && v[i] == '.')
    for (++i; digit(i); ++i) ++digits;
  if (!digits) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < v.size() && (v[j] == '+' || v[j] == '-')) ++j;
    if (digit(j)) {
      while (digit(j)) ++j;
      i = j;
    }
  }
  const double d = std::strtod(std::string(v.substr(0, i)).c_str(), nullptr);
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

bool parse_leading_integer(std::string_view text, long long lo, long long hi, long long& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  std::size_t end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::uint64_t magnitude;
  if (!parse_unsigned(text.substr(start, end - start), magnitude)) return false;
  // -2^63 is the one value whose magnitude a long long does not hold.
  const std::uint64_t most =
      std::uint64_t(std::numeric_limits<long long>::max()) + (negative ? 1 : 0);
  if (magnitude > most) return false;
  const long long v = negative ? (long long)(0 - magnitude) : (long long)magnitude;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace Torvane
