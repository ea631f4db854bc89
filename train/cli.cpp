#include "train/cli.h"

#include "util/parse.h"

namespace Torvane::Train {

Args::Args(const std::vector<std::string>& args) : all(args), used(args.size(), false) {}

int Args::find(const std::string& name) {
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
    if (problem.empty())
      problem = name + " needs a value";
    return fallback;
  }
  used[std::size_t(i) + 1] = true;
  return all[std::size_t(i) + 1];
}

int Args::integer(const std::string& name, int fallback, int lo, int hi) {
  const std::string v = text(name, "");
  if (v.empty())
    return fallback;
  int n;
  if (!parse_int(v, lo, hi, n)) {
    if (problem.empty())
      problem = name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                ", not \"" + v + "\"";
    return fallback;
  }
  return n;
}

double Args::real(const std::string& name, double fallback, double lo, double hi) {
  const std::string v = text(name, "");
  if (v.empty())
    return fallback;
  double x;
  if (!parse_number(v, lo, hi, x)) {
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

}  // namespace Torvane::Train
