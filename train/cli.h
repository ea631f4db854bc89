#pragma once

// Command-line reading of the trainer's commands: each command's table of
// options (cli/options.h) with typed values, range checks and one error text.

#include <string>
#include <vector>

#include "cli/options.h"

namespace Torvane::Train {

class Args {
 public:
  // Reads args against the command's table; with `files` the words that are no
  // option are the command's files.
  Args(Cli::CommandLine table, const std::vector<std::string>& args, bool files = false);

  // The value given for an option of the table, or the fallback. Asking for an
  // option the table lacks is a fault of the program, not of the user.
  std::string text(const std::string& name, const std::string& fallback = "");
  int integer(const std::string& name, int fallback, int lo, int hi);
  double real(const std::string& name, double fallback, double lo, double hi);
  bool given(const std::string& name) const;
  const std::vector<std::string>& files() const { return line.positional(); }

  // "--help" or "-h" was given.
  bool help() const { return line.help(); }
  // Records a problem of the command's own (the first one is kept).
  void fail(const std::string& problem);
  bool ok() const { return problem.empty(); }
  // The first problem found, followed by the usage text.
  std::string error() const { return problem.empty() ? usage() : problem + "\n" + usage(); }
  std::string usage() const { return line.usage(); }

 private:
  const std::string& value(const std::string& name) const;

  Cli::CommandLine line;
  std::string problem;
};

}  // namespace Torvane::Train
