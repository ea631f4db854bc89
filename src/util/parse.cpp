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

}  // namespace Torvane
