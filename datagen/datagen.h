#pragma once

// velmora-datagen: self-play games for training, written as .xz shards of game
// lines (see datagen/game.h for the line, games/shard.h for the files).
//
// The engine's search state is process-wide, so each game runs in a worker
// process of its own: the parent sets the engine up once (the network is then
// shared by every worker), forks one worker per thread, and each worker plays its
// games one after another with one search thread and writes its own shard. The
// parent collects a short record of every finished game through a pipe and
// prints the progress.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "datagen/engine.h"

namespace Torvane::Datagen {

struct DatagenOptions {
  std::string outDir;
  std::int64_t games = 0;  // 0: no game limit
  double hours = 0;        // 0: no time limit
  int threads = 1;
  std::int64_t nodes = 5000;
  EngineConfig engine;
  std::string openingsFile;
  int minPlies = -1, maxPlies = -1;  // -1: the default for the kind of opening
  bool seedGiven = false;
  std::uint64_t seed = 0;
  double progressSeconds = 5;
  int gamesPerStream = 0;  // 0: the shard's default
  bool binary = true;      // binary game records (.games.xz) rather than text lines (.txt.xz)
};

// Reads the command line (program name excluded). False with a reason on
// anything it cannot use.
bool parse_datagen_args(const std::vector<std::string>& args, DatagenOptions& options,
                        std::string& error);

// The run number for a new run in `dir`: one more than the largest among the
// shards already there (1 for an empty folder).
int next_run_number(const std::string& dir);

// Seed of worker `worker` in run `run`: every run and worker plays other games.
std::uint64_t worker_seed(std::uint64_t seed, int run, int worker);

// The whole program; returns its exit status (0 done, 1 error, 128 + signal when
// stopped by a signal).
int run_datagen(const std::vector<std::string>& args);

// The command line's table: the parser's flags, the usage text and the README's
// table of options.
Cli::CommandLine datagen_command_line();

}  // namespace Torvane::Datagen
