#pragma once

// The command lines of the engine's programs (velmora-datagen, the commands of
// velmora-train, velmora-match), read from one table per program or command:
// the table gives the parser its flags and writes the usage text and the
// README's table of options and defaults, so that none of them can leave an
// option out or show another default.

#include <string>
#include <vector>

namespace Torvane::Cli {

struct Option {
  std::string name;      // "--games"
  std::string value;     // "N"; empty for a switch that takes no value
  std::string fallback;  // the default as shown ("required", "none", "5000")
  std::string help;
  bool words = false;   // takes the KEY=VALUE words up to the next "--" word (none is fine)
  bool repeat = false;  // may be given again; value() is the last, occurrences() has all
};

// One option as the command line gave it: a value option's value, a word
// option's KEY=VALUE words, nothing for a switch.
struct Given {
  std::string name;
  std::vector<std::string> words;
};

class CommandLine {
 public:
  // `synopsis` is the usage line after "usage: ", `about` what follows it.
  CommandLine(std::string synopsis, std::string about, std::vector<Option> table);

  // Reads "--name value" pairs, switches and word options. Words that do not
  // start with "--" are positional arguments when `positional` allows them.
  // False with the first problem: "unknown argument X", "X needs a value",
  // "X given twice", "X takes KEY=VALUE words, not W".
  // "--help" and "-h" set help() and stop the reading.
  bool parse(const std::vector<std::string>& args, std::string& error, bool positional = false);

  bool help() const { return helpAsked; }
  bool given(const std::string& name) const;
  // The value given, or "" (a switch's value is "1" once given; a word option has none).
  const std::string& value(const std::string& name) const;
  const std::vector<std::string>& positional() const { return rest; }
  // Every option read, in command-line order, for programs where a later one
  // overrides an earlier one across options.
  const std::vector<Given>& occurrences() const { return given_; }

  // "usage: ..." with the table, one option a line with its default in brackets.
  std::string usage() const;
  // The README's table: | option | default | meaning |.
  std::string markdown() const;
  const std::vector<Option>& options() const { return table; }

 private:
  int find(const std::string& name) const;

  std::string synopsis, about;
  std::vector<Option> table;
  std::vector<std::string> values;
  std::vector<bool> seen;
  std::vector<std::string> rest;
  std::vector<Given> given_;
  bool helpAsked = false;
};

}  // namespace Torvane::Cli
