/*
 * Looks up command-line words in a table of options and keeps what was read in arrays parallel to
 * that table, so one index from find() selects the Option, its value and its seen flag. parse()
 * fills them, given() and value() read them back by name, and usage() and markdown() print the
 * table without touching that state.
 */
#include "options.h"

#include <algorithm>
#include <utility>

namespace Torvane::Cli {

// The sizes come from the member `table`, not from the moved-from parameter, so `table` must stay
// declared ahead of `values` and `seen` in the class.
CommandLine::CommandLine(std::string synopsis_, std::string about_, std::vector<Option> table_)
    : synopsis(std::move(synopsis_)), about(std::move(about_)), table(std::move(table_)),
      values(table.size()), seen(table.size(), false) {}

int CommandLine::find(const std::string& name) const {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return int(i);
  return -1;
}

bool CommandLine::parse(const std::vector<std::string>& args, std::string& error, bool positional) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      helpAsked = true;
      return true;
    }
    const int o = find(a);
    if (o < 0) {
      if (positional && a.compare(0, 1, "-") != 0) {
        rest.push_back(a);
        continue;
      }
      error = "unknown argument " + a;
      return false;
    }
    const bool takesValue = !table[std::size_t(o)].value.empty();
    if (takesValue && i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    if (seen[std::size_t(o)]) {
      error = a + " given twice";
      return false;
    }
    seen[std::size_t(o)] = true;
    // The next word is the value whatever it looks like: if --pgn takes a value, `--pgn --help`
    // stores "--help" and does not ask for help.
    values[std::size_t(o)] = takesValue ? args[++i] : "1";
  }
  return true;
}

bool CommandLine::given(const std::string& name) const {
  const int o = find(name);
  return o >= 0 && seen[std::size_t(o)];
}

const std::string& CommandLine::value(const std::string& name) const {
  static const std::string none;
  const int o = find(name);
  // An unknown name gives a static empty string, so the returned reference stays valid.
  return o >= 0 ? values[std::size_t(o)] : none;
}

std::string CommandLine::usage() const {
  std::string u = "usage: " + synopsis + "\n" + about;
  if (!about.empty() && about.back() != '\n') u += "\n";
  u += "Options, with their defaults in brackets:\n";
  for (const Option& o : table) {
    std::string flag = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
    // "  --games N" (11 characters) is padded to 26; a flag of 30 characters still gets one space,
    // making 31.
    flag.resize(std::max<std::size_t>(flag.size() + 1, 26), ' ');
    u += flag + o.help + " [" + o.fallback + "]\n";
  }
  return u;
}

std::string CommandLine::markdown() const {
  // A table cell takes no bare '|' (not even in code), and '*' would start emphasis.
  auto cell = [](const std::string& text, bool code) {
    std::string out;
    for (char ch : text) out += ch == '|' || (ch == '*' && !code) ? std::string("\\") + ch : std::string(1, ch);
    return out;
  };
  std::string t = "| option | default | meaning |\n|---|---|---|\n";
  for (const Option& o : table)
    t += "| `" + cell(o.name + (o.value.empty() ? "" : " " + o.value), true) + "` | " + cell(o.fallback, false) +
         " | " + cell(o.help, false) + " |\n";
  return t;
}

}  // namespace Torvane::Cli
