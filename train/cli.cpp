/*
 * Wraps a command's option table and its parsed arguments in typed getters that collect the first
 * error instead of stopping. A getter that meets a bad value records the problem and returns its
 * fallback, so callers can read every option first and must then check for failure before using
 * the results.
 */
#include "train/cli.h"

#include <stdexcept>
#include <utility>

#include "util/parse.h"

namespace Torvane::Train {

Args::Args(Cli::CommandLine table, const std::vector<std::string>& args, bool files) : line(std::move(table)) {
  std::string why;
  if (!line.parse(args, why, files)) problem = why;
}

const std::string& Args::value(const std::string& name) const {
  for (const Cli::Option& o : line.options())
    if (o.name == name) return line.value(name);
  // Every flag the parser reads is in the table: the usage and README are made from it.
  throw std::logic_error("the command's option table has no " + name);
}

bool Args::given(const std::string& name) const {
  // Called only for its check: a name missing from the table throws.
  value(name);
  return line.given(name);
}

void Args::fail(const std::string& why) {
  // Later problems are dropped, so a parse error is not hidden by one that follows from it.
  if (problem.empty()) problem = why;
}

std::string Args::text(const std::string& name, const std::string& fallback) {
  const std::string& v = value(name);
  return line.given(name) ? v : fallback;
}

int Args::integer(const std::string& name, int fallback, int lo, int hi) {
  // The lookup runs even when the flag is absent, so a misspelt name in the code shows up on every
  // run.
  if (!line.given(name)) return (void)value(name), fallback;
  const std::string& v = value(name);
  int n;
  if (!parse_int(v, lo, hi, n)) {
    fail(name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" + v +
         "\"");
    return fallback;
  }
  return n;
}

double Args::real(const std::string& name, double fallback, double lo, double hi) {
  if (!line.given(name)) return (void)value(name), fallback;
  const std::string& v = value(name);
  double x;
  if (!parse_number(v, lo, hi, x)) {
    fail(name + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" + v + "\"");
    return fallback;
  }
  return x;
}

}  // namespace Torvane::Train
