#pragma once

// Reading numbers out of command lines, option values and small text files, the
// same way everywhere: the whole text must be the number, with no blanks, no
// '+' and no hexadecimal, and a value out of range is an error rather than a
// clamp.

#include <cstdint>
#include <string_view>

namespace Torvane {

// A decimal whole number, an optional leading '-', within [lo, hi].
bool parse_integer(std::string_view text, long long lo, long long hi, long long& out);
// The same for int and for a count that does not fit an int.
bool parse_int(std::string_view text, int lo, int hi, int& out);
// Decimal digits only, up to 2^64 - 1 (seeds).
bool parse_unsigned(std::string_view text, std::uint64_t& out);
// A finite decimal number ("12", "-0.5", "1e-3") within [lo, hi].
bool parse_number(std::string_view text, double lo, double hi, double& out);

}  // namespace Torvane
