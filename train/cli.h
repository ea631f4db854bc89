#pragma once

// Command-line reading of the trainer's commands: "--name value" pairs with
// range checks and one error text.

#include <string>
#include <vector>

namespace Torvane::Train {

class Args {
 public:
  explicit Args(const std::vector<std::string>& args);

  std::string text(const std::string& name, const std::string& fallback);
  int integer(const std::string& name, int fallback, int lo, int hi);
  double real(const std::string& name, double fallback, double lo, double hi);
  // False once a value was missing or out of range, or (called after every
  // lookup) an argument was left unread.
  bool ok();
  // The first problem found, followed by the usage text.
  std::string error(const std::string& usage) const;

 private:
  std::vector<std::string> all;
  std::vector<bool> used;
  std::string problem;
  int find(const std::string& name);
};

}  // namespace Torvane::Train
