#include "command_line.h"

#include <limits>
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
  if (key.compare(0, 7, "option.") == 0 && key.size() > 7) {
    const std::string name = key.substr(7);
    for (auto& o : e.options)
      if (o.first == name) {
        o.second = value;
        return true;
      }
    e.options.emplace_back(name, value);
    return true;
  }
  error = "unknown engine setting '" + key + "'";
  return false;
}

// The words after an option, up to the next "--flag", as key=value pairs.
bool collect(int argc, const char* const* argv, int& i, KeyValues& out, std::string& error) {
  while (i + 1 < argc && std::string(argv[i + 1]).compare(0, 2, "--") != 0) {
    const std::string word = argv[++i];
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "expected key=value, got '" + word + "'";
      return false;
    }
    out.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  return true;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, MatchConfig& c, std::string& error) {
  c = MatchConfig{};
  KeyValues each, own[2];
  int engines = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    auto integer = [&](long long lo, long long hi, long long& v) {
      std::string s;
      if (!value(s)) return false;
      if (!to_int64(s, lo, hi, v)) {
        error = "bad value for " + arg + ": '" + s + "'";
        return false;
      }
      return true;
    };
    long long n = 0;
    std::string s;

    if (arg == "--engine") {
      if (engines == 2) {
        error = "exactly two engines, please";
        return false;
      }
      if (!collect(argc, argv, i, own[engines++], error)) return false;
    } else if (arg == "--each") {
      if (!collect(argc, argv, i, each, error)) return false;
    } else if (arg == "--tc" || arg == "--nodes" || arg == "--movetime" || arg == "--depth") {
      if (!value(s)) return false;
      each.emplace_back(arg.substr(2), s);
    } else if (arg == "--openings") {
      if (!value(c.openingsPath)) return false;
    } else if (arg == "--games") {
      if (!integer(1, 100000000, n)) return false;
      c.games = int(n);
    } else if (arg == "--concurrency") {
      if (!integer(1, 1024, n)) return false;
      c.concurrency = int(n);
    } else if (arg == "--seed") {
      if (!value(s)) return false;
      if (!parse_unsigned(s, c.seed)) {
        error = "bad value for --seed: '" + s + "'";
        return false;
      }
      c.shuffle = true;
    } else if (arg == "--pgn") {
      if (!value(c.pgnPath)) return false;
    } else if (arg == "--resume") {
      c.resume = true;
    } else if (arg == "--overwrite") {
      c.overwrite = true;
    } else if (arg == "--unpaired") {
      c.paired = false;
    } else if (arg == "--sprt") {
      KeyValues kv;
      if (!collect(argc, argv, i, kv, error)) return false;
      c.sprt.enabled = true;
      for (const auto& [k, v] : kv) {
        double d;
        double* field = k == "elo0" ? &c.sprt.elo0 : k == "elo1" ? &c.sprt.elo1 : k == "alpha" ? &c.sprt.alpha
                      : k == "beta" ? &c.sprt.beta : nullptr;
        if (!field || !to_double(v, d)) {
          error = "bad SPRT setting '" + k + "=" + v + "' (want elo0, elo1, alpha, beta)";
          return false;
        }
        *field = d;
      }
      if (!(c.sprt.elo1 > c.sprt.elo0) || !(c.sprt.alpha > 0 && c.sprt.alpha < 0.5) ||
          !(c.sprt.beta > 0 && c.sprt.beta < 0.5)) {
        error = "SPRT wants elo0 < elo1 and alpha, beta in (0, 0.5)";
        return false;
      }
    } else if (arg == "--adjudicate") {
      KeyValues kv;
      if (!collect(argc, argv, i, kv, error)) return false;
      for (const auto& [k, v] : kv)
        if (!parse_adjudication(k + "=" + v, c.game.adjudication, error)) return false;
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
      if (!value(c.event)) return false;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }

  if (engines != 2) {
    error = "two --engine settings are needed";
    return false;
  }
  for (int e = 0; e < 2; ++e) {
    EngineConfig& cfg = c.engines[e];
    for (const KeyValues* kvs : {&each, &own[e]})
      for (const auto& [k, v] : *kvs)
        if (!apply_engine_key(cfg, k, v, error)) {
          error = "engine " + std::to_string(e + 1) + ": " + error;
          return false;
        }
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

std::string usage_text() {
  return R"(Usage: velmora-match --engine KEY=VALUE... --engine KEY=VALUE... [options]

Plays two UCI engines against each other and reports the Elo difference.

Engine settings (after --engine for one engine, after --each for both):
  cmd=COMMAND          program and arguments, split as a shell would (no shell runs)
  name=NAME            name in the results and the PGN (default: the program's name)
  dir=DIR              working directory of the engine
  option.NAME=VALUE    a UCI option, for example option.Hash=16 or option."Use NNUE"=false
  tc=BASE+INC          clock in seconds (10+0.1, 1+0.01) or MOVES/BASE+INC (40/60+0)
  nodes=N depth=D movetime=MS   fixed limits per move (with or without a clock)

Options:
  --tc TC | --nodes N | --movetime MS | --depth D   the same as --each tc=... etc.
  --openings FILE      EPD/FEN file, one position a line (default: the start position)
  --seed S             shuffle the openings with seed S (default: file order)
  --games N            games to play (default 2); each opening is played twice,
                       colours swapped, unless --unpaired
  --unpaired           one game per opening, colours alternating
  --concurrency N      games at once (default 1); each has its own two engine processes
  --pgn FILE           write every game to FILE; an existing non-empty FILE needs
                       --resume (continue the match in it) or --overwrite
  --resume             read the results of FILE and play the games it does not have yet
  --sprt elo0=E0 elo1=E1 alpha=A beta=B   stop when the test decides (defaults 0 5 0.05 0.05)
  --adjudicate resign=CP:MOVES draw=MOVE:CP:MOVES maxplies=N
                       resign: both engines see one side CP centipawns ahead for MOVES
                       moves each; draw: from move MOVE on, both within CP for MOVES
                       moves each; maxplies: a draw after N plies
  --margin MS          how far below zero a clock may go before the flag falls; the
                       overrun is carried, so it is one allowance per game (default 10)
  --start-timeout MS   longest wait for uciok and the first readyok of an engine
                       (default 10000)
  --hang-timeout MS    longest wait for readyok before a game, or for a bestmove
                       beyond the engine's own limit without a clock (default 10000)
  --report N           an interim line every N games (default 10)
  --quiet              no line per finished game
  --event NAME         PGN Event tag (default velmora-match)
)";
}

}  // namespace Torvane::Match
