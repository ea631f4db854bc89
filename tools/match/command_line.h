#pragma once

// The match as the command line describes it, and the parser for it.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "engine_config.h"
#include "game.h"
#include "stats.h"

namespace Torvane::Match {

struct MatchConfig {
  EngineConfig engines[2];
  std::string openingsPath;  // empty: every game from the start position
  bool shuffle = false;
  std::uint64_t seed = 0;
  int games = 2;
  int concurrency = 1;
  bool paired = true;        // each opening twice, colours swapped
  std::string pgnPath;
  bool resume = false, overwrite = false;
  SprtSettings sprt;
  GameSettings game;
  int startTimeoutMs = 10000;  // for the start-up handshake of an engine
  int reportEvery = 10;      // games between interim lines
  bool quiet = false;        // no line per finished game
  std::string event = "velmora-match";
};

// The options, their defaults and the usage text in one table.
Cli::CommandLine match_command_line();

// Parses argv[1..]. False with a reason on any mistake ("help" for --help);
// the caller prints the reason and the usage text.
bool parse_command_line(int argc, const char* const* argv, MatchConfig& config, std::string& error);

std::string usage_text();

}  // namespace Torvane::Match
