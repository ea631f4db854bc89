/*
 * Looks up named options in an argument list and marks what was read, so that leftovers can be
 * reported. A lookup that fails returns its fallback and records a problem, so callers can read
 * all options first and test ok() once at the end.
 */
#include "train/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Torvane::Train {

Args::Args(const std::vector<std::string>& args) : all(args), used(args.size(), false) {}

int Args::find(const std::string& name) {
  // Finds the first occurrence only. A repeated option stays unmarked, and ok() reports it as
  // unknown.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == name) {
      used[i] = true;
      return int(i);
    }
  return -1;
}

std::string Args::text(const std::string& name, const std::string& fallback) {
  const int i = find(name);
  if (i < 0)
    return fallback;
  if (std::size_t(i) + 1 >= all.size()) {
    // The first problem is kept; later ones may only follow from it.
    if (problem.empty())
      problem = name + " needs a value";
    return fallback;
  }
  used[std::size_t(i) + 1] = true;
  return all[std::size_t(i) + 1];
}

int Args::integer(const std::string& name, int fallback, int lo, int hi) {
  const std::string v = text(name, "");
  // An option given with an empty value counts as absent.
  if (v.empty())
    return fallback;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v.c_str(), &end, 10);
  // errno catches numbers too large for long, *end catches trailing text as in "12x", and the
  // range makes the cast to int exact.
  if (errno || *end || n < lo || n > hi) {
    if (problem.empty())
      problem = name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                ", not \"" + v + "\"";
    return fallback;
  }
  return int(n);
}

double Args::real(const std::string& name, double fallback, double lo, double hi) {
  const std::string v = text(name, "");
  if (v.empty())
    return fallback;
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  // NaN would pass both range comparisons, so it needs isfinite.
  if (*end || !std::isfinite(x) || x < lo || x > hi) {
    if (problem.empty())
      problem = name + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
                v + "\"";
    return fallback;
  }
  return x;
}

bool Args::ok() {
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!used[i] && problem.empty())
      problem = "unknown argument " + all[i];
  return problem.empty();
}

std::string Args::error(const std::string& usage) const {
  return problem.empty() ? usage : problem + "\n" + usage;
}

std::string duration_text(double seconds) {
  // Written as a negation so that NaN is caught too.
  if (!(seconds >= 0) || seconds > 1e8) return "-";
  // Rounded before the unit is chosen: 59.6 becomes 60 and prints as "1m00s".
  const long s = long(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, s / 60 % 60);
  else if (s >= 60)
    std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lds", s);
  return buf;
}

}  // namespace Torvane::Train
