/*
 * Picks the format by size after rounding, so 3599.6 gives "1h00m".
 */
#include "util/duration.h"

#include <cstdio>

namespace Torvane {

std::string duration_text(double seconds) {
  // The negated test also catches NaN, which must not reach the cast to long.
  if (!(seconds >= 0) || seconds > 1e8) return "-";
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

}  // namespace Torvane
