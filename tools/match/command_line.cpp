/*
 * Turns argv into a MatchConfig or into one error message. match_command_line() builds the option
 * table, and parse_command_line() runs its parser and then walks the occurrences in order.
 * Match-wide options are stored at once, while engine settings are collected as key=value pairs
 * and applied after the walk, shared ones first. Checks that need the finished picture, such as
 * two engines, a limit for each and different names, come last.
 */
#include "command_line.h"

#include <limits>
#include <sstream>
#include <utility>

#include "util/parse.h"

namespace Torvane::Match {

namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

bool to_int64(const std::string& s, long long lo, long long hi, long long& v) { return parse_integer(s, lo, hi, v); }

bool to_double(const std::string& s, double& v) {
  return parse_number(s, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), v);
}

// Applies one key=value of an engine (or of --each, to both engines).
bool apply_engine_key(EngineConfig& e, const std::string& key, const std::string& value, std::string& error) {
  long long n;
  if (key == "cmd") {
    e.command = value;
    return split_command(value, e.argv, error);
  }
  if (key == "name") {
    e.name = value;
    return !value.empty() || (error = "empty engine name", false);
  }
  if (key == "dir") {
    e.dir = value;
    return true;
  }
  if (key == "tc") return parse_time_control(value, e.tc, error);
  if (key == "nodes") {
    // Zero is refused because a limit of 0 means unused in EngineConfig. The upper bounds on depth
    // and movetime also keep int(n) in range: 1 << 30 still fits an int.
    if (!to_int64(value, 1, 1LL << 50, n)) return error = "bad nodes=" + value, false;
    e.nodes = n;
    return true;
  }
  if (key == "depth") {
    if (!to_int64(value, 1, 1000, n)) return error = "bad depth=" + value, false;
    e.depth = int(n);
    return true;
  }
  if (key == "movetime") {
    if (!to_int64(value, 1, 1LL << 30, n)) return error = "bad movetime=" + value, false;
    e.movetimeMs = int(n);
    return true;
  }
  // The length test refuses a bare "option." with no name after it.
  if (key.compare(0, 7, "option.") == 0 && key.size() > 7) {
    const std::string name = key.substr(7);
    for (auto& o : e.options)
      if (o.first == name) {
        // A repeated name replaces the value and keeps its first position: option.Hash=16 from
        // --each and then option.Hash=64 from the engine leave one entry, 64.
        o.second = value;
        return true;
      }
    e.options.emplace_back(name, value);
    return true;
  }
  error = "unknown engine setting '" + key + "'";
  return false;
}

// "key=value" (the table has checked there is a key and an '=').
std::pair<std::string, std::string> key_value(const std::string& word) {
  // Splitting at the first '=' lets a value hold more of them: "cmd=./engine --hash=16" gives the
  // key cmd and the value "./engine --hash=16". Without an '=', npos + 1 wraps to 0 and the value
  // would be the whole word.
  const std::size_t eq = word.find('=');
  return {word.substr(0, eq), word.substr(eq + 1)};
}

// A default as a person writes it: 0.05, 10.
std::string format_number(double x) {
  // A stream drops trailing zeros, where std::to_string would give 10.000000 and 0.050000. It
  // keeps six significant digits.
  std::ostringstream out;
  out << x;
  return out.str();
}

// "./bin/engine" gives "engine"; a path without a slash comes back whole.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Cli::CommandLine match_command_line() {
  // The numeric defaults in the table are read from here, so changing one in MatchConfig changes
  // the help as well. Those written as plain words, such as "none" or "paired", have to be kept in
  // step by hand.
  const MatchConfig d;
  std::vector<Cli::Option> table = {
      {"--engine", "KEY=VALUE...", "required, twice",
       "one engine: `cmd=`, `name=`, `dir=`, `option.NAME=VALUE`, a limit", true},
      {"--each", "KEY=VALUE...", "none", "settings for both engines (an engine's own setting wins)",
       true},
      {"--tc", "TC", "none", "the same as `--each tc=TC`"},
      {"--nodes", "N", "none", "the same as `--each nodes=N`"},
      {"--movetime", "MS", "none", "the same as `--each movetime=MS`"},
      {"--depth", "D", "none", "the same as `--each depth=D`"},
      {"--openings", "FILE", "the start position", "EPD/FEN file, one position a line"},
      {"--seed", "S", "file order", "shuffle the openings with seed S"},
      {"--games", "N", std::to_string(d.games),
       "games to play; each opening is played twice, colours swapped, unless `--unpaired`"},
      {"--unpaired", "", "paired", "one game per opening, colours alternating"},
      {"--concurrency", "N", std::to_string(d.concurrency),
       "games at once, each with its own two engine processes"},
      {"--pgn", "FILE", "none",
       "write every game to FILE; an existing non-empty FILE needs `--resume` or `--overwrite`"},
      {"--resume", "", "off",
       "continue the match in the `--pgn` file: play the games it does not have yet"},
      {"--overwrite", "", "off", "start the `--pgn` file afresh"},
      {"--sprt", "elo0=E0 elo1=E1 alpha=A beta=B", "off",
       "stop when the test decides; given, it defaults to " + format_number(d.sprt.elo0) + " " +
           format_number(d.sprt.elo1) + " " + format_number(d.sprt.alpha) + " " +
           format_number(d.sprt.beta),
       true},
      {"--adjudicate", "resign=CP:N draw=M:CP:N maxplies=P", "off",
       "end games early: resign, draw, a ply limit", true},
      {"--margin", "MS", format_number(d.game.marginMs),
       "how far below zero a clock may go before the flag falls; the overrun is carried, so it is "
       "one "
       "allowance per game"},
      {"--start-timeout", "MS", std::to_string(d.startTimeoutMs),
       "longest wait for `uciok` and the first `readyok` of an engine"},
      {"--hang-timeout", "MS", std::to_string(d.game.hangMs),
       "longest wait for `readyok` before a game, or for a `bestmove` past the engine's own limit "
       "without a clock"},
      {"--report", "N", std::to_string(d.reportEvery), "an interim line every N games"},
      {"--quiet", "", "off", "no line per finished game"},
      {"--event", "NAME", d.event, "PGN Event tag"},
  };
  // A later option overrides an earlier one, so that a script can append to a
  // base command line; --tc and the like also take their place among --each.
  for (Cli::Option& o : table) o.repeat = true;
  // The description ends in a newline of its own, so usage() adds none before the options.
  return Cli::CommandLine(
      "velmora-match --engine KEY=VALUE... --engine KEY=VALUE... [options]",
      "Plays two UCI engines against each other and reports the Elo difference.\n"
      "\n"
      "Engine settings (after --engine for one engine, after --each for both):\n"
      "  cmd=COMMAND          program and arguments, split as a shell would (no shell runs)\n"
      "  name=NAME            name in the results and the PGN (default: the program's name)\n"
      "  dir=DIR              working directory of the engine\n"
      "  option.NAME=VALUE    a UCI option, for example option.Hash=16 or option.\"Use "
      "NNUE\"=false\n"
      "  tc=BASE+INC          clock in seconds (10+0.1, 1+0.01) or MOVES/BASE+INC (40/60+0)\n"
      "  nodes=N depth=D movetime=MS   fixed limits per move (with or without a clock)\n"
      "\n"
      "Adjudication: resign=CP:N when both engines see one side CP centipawns ahead for\n"
      "N moves each; draw=M:CP:N from move M on, both within CP for N moves each;\n"
      "maxplies=P a draw after P plies.\n"
      "\n",
      std::move(table));
}

// Needs argc of at least 1, since argv[0] is skipped. On failure `c` may be partly filled.
bool parse_command_line(int argc, const char* const* argv, MatchConfig& c, std::string& error) {
  c = MatchConfig{};
  KeyValues each, own[2];
  int engines = 0;

  Cli::CommandLine line = match_command_line();
  if (!line.parse(std::vector<std::string>(argv + 1, argv + argc), error)) return false;
  // Tested before the checks for missing settings, so --help works without a single --engine.
  if (line.help()) {
    error = "help";
    return false;
  }
  for (const Cli::Given& g : line.occurrences()) {
    const std::string& arg = g.name;
    const std::string v = g.words.empty() ? "" : g.words[0];
    auto integer = [&](long long lo, long long hi, long long& n) {
      // On failure this sets `error` and yields false, so a branch can return at once. The range
      // is checked on a long long, before a caller narrows it to int.
      return to_int64(v, lo, hi, n) || (error = "bad value \"" + v + "\" for " + arg, false);
    };
    long long n = 0;

    if (arg == "--engine") {
      // Checked before own[engines] is used: own has two slots, and a third engine would index
      // past them.
      if (engines == 2) {
        error = "exactly two engines, please";
        return false;
      }
      for (const std::string& w : g.words) own[engines].push_back(key_value(w));
      ++engines;
    } else if (arg == "--each") {
      for (const std::string& w : g.words) each.push_back(key_value(w));
    } else if (arg == "--tc" || arg == "--nodes" || arg == "--movetime" || arg == "--depth") {
      // Dropping the two dashes turns "--nodes 5000" into the pair nodes=5000, so
      // apply_engine_key() does the range check. A bad value is therefore reported after the walk,
      // as a mistake of engine 1, the first to receive the shared settings.
      each.emplace_back(arg.substr(2), v);
    } else if (arg == "--openings") {
      c.openingsPath = v;
    } else if (arg == "--games") {
      if (!integer(1, 100000000, n)) return false;
      c.games = int(n);
    } else if (arg == "--concurrency") {
      if (!integer(1, 1024, n)) return false;
      c.concurrency = int(n);
    } else if (arg == "--seed") {
      // Giving a seed is what turns shuffling on, so seed 0 shuffles too.
      if (!parse_unsigned(v, c.seed)) return error = "bad value \"" + v + "\" for --seed", false;
      c.shuffle = true;
    } else if (arg == "--pgn") {
      c.pgnPath = v;
    } else if (arg == "--resume") {
      c.resume = true;
    } else if (arg == "--overwrite") {
      c.overwrite = true;
    } else if (arg == "--unpaired") {
      c.paired = false;
    } else if (arg == "--sprt") {
      c.sprt.enabled = true;
      for (const std::string& w : g.words) {
        const auto [k, text] = key_value(w);
        double x;
        double* field = k == "elo0" ? &c.sprt.elo0 : k == "elo1" ? &c.sprt.elo1 : k == "alpha" ? &c.sprt.alpha
                      : k == "beta" ? &c.sprt.beta : nullptr;
        if (!field || !to_double(text, x)) {
          error = "bad SPRT setting '" + w + "' (want elo0, elo1, alpha, beta)";
          return false;
        }
        *field = x;
      }
      // Tested after the words of this option are in, so their order is free and a setting left
      // out counts with its current value. Written as negated comparisons, the test also refuses a
      // NaN.
      if (!(c.sprt.elo1 > c.sprt.elo0) || !(c.sprt.alpha > 0 && c.sprt.alpha < 0.5) ||
          !(c.sprt.beta > 0 && c.sprt.beta < 0.5)) {
        error = "SPRT wants elo0 < elo1 and alpha, beta in (0, 0.5)";
        return false;
      }
    } else if (arg == "--adjudicate") {
      // Rules add up over the words; a later word for the same rule replaces its numbers.
      for (const std::string& w : g.words)
        if (!parse_adjudication(w, c.game.adjudication, error)) return false;
    } else if (arg == "--margin") {
      if (!integer(0, 60000, n)) return false;
      c.game.marginMs = double(n);
    } else if (arg == "--start-timeout") {
      if (!integer(1, 3600000, n)) return false;
      c.startTimeoutMs = int(n);
    } else if (arg == "--hang-timeout") {
      if (!integer(1, 3600000, n)) return false;
      c.game.hangMs = int(n);
    } else if (arg == "--report") {
      if (!integer(1, 1000000, n)) return false;
      c.reportEvery = int(n);
    } else if (arg == "--quiet") {
      c.quiet = true;
    } else if (arg == "--event") {
      c.event = v;
    }
  }

  if (engines != 2) {
    error = "two --engine settings are needed";
    return false;
  }
  for (int e = 0; e < 2; ++e) {
    EngineConfig& cfg = c.engines[e];
    // Shared settings go in first so that the engine's own overwrite them: nodes=1000 in --each
    // and nodes=5000 in --engine leave 5000. Limits of different kinds do not cancel each other:
    // nodes=1000 from --each and depth=8 from the engine both hold.
    for (const KeyValues* kvs : {&each, &own[e]})
      for (const auto& [k, v] : *kvs)
        if (!apply_engine_key(cfg, k, v, error)) {
          error = "engine " + std::to_string(e + 1) + ": " + error;
          return false;
        }
    // Has to come before the default name, which reads argv[0].
    if (cfg.argv.empty()) {
      error = "engine " + std::to_string(e + 1) + " has no cmd=";
      return false;
    }
    if (cfg.name.empty()) cfg.name = base_name(cfg.argv[0]);
    if (!cfg.has_limit()) {
      error = "engine " + cfg.name + " has no limit: give tc=, nodes=, depth= or movetime=";
      return false;
    }
  }
  // Compared after the default names are in: engines run as a/engine and b/engine are both called
  // "engine", so one needs a name=.
  if (c.engines[0].name == c.engines[1].name) {
    error = "the engines need different names (name=...): the results and the PGN tell them apart by name";
    return false;
  }
  if (c.resume && c.pgnPath.empty()) {
    error = "--resume needs --pgn";
    return false;
  }
  return true;
}

std::string usage_text() { return match_command_line().usage(); }

}  // namespace Torvane::Match
