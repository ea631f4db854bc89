#pragma once

// The train command: its options and their defaults, and the run, which trains
// the float network on packed positions (samples.h) in shuffled mini-batches
// with the optimiser (optimiser.h), a per-epoch learning-rate decay, a held-out
// validation loss each epoch, resumable checkpoints (checkpoint.h) and the
// figures of the run (plot.h). Also the fit command.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

namespace Torvane::Train {

// The defaults of "velmora-train train", in one place: the parser, the usage
// text and the README's table are all made from them. A run from a network
// file (--init) gets the recipe of runs C7S and W3 (nets/HISTORY.md; the current
// default's steps are in nets/README.md); one from random weights, run T's first stage.
struct TrainDefaults {
  static constexpr int EpochsFromNetwork = 2;
  static constexpr int EpochsFromScratch = 4;
  static constexpr double LrFromNetwork = 2e-4;
  static constexpr double LrFromScratch = 1e-3;
  static constexpr double LrDecay = 0.7;
  static constexpr double Lambda = 0.85;
  static constexpr double Scale = 0;  // fitted to the data
  static constexpr double RealRows = 0.5;
  static constexpr int KingZones = 1;  // 0 for a narrower --width, which zones cannot have
  static constexpr int Batch = 16384;
  static constexpr int Val = 100000;
  static constexpr int Seed = 1;
  static constexpr double TeacherWeight = 0.5;
  static constexpr double CsvSeconds = 30;
};

struct TrainConfig {
  std::string dataDir;  // holds *.train.bin and *.val.bin
  std::string workDir;  // checkpoints, per-epoch parameters, log, figures
  int epochs = TrainDefaults::EpochsFromScratch;
  int batchSize = TrainDefaults::Batch;
  float lr = float(TrainDefaults::LrFromScratch);
  float lrDecay = float(TrainDefaults::LrDecay);  // learning rate multiplier per epoch
  float lambda = float(TrainDefaults::Lambda);    // weight of the search score against the game result
  float scale = float(TrainDefaults::Scale);      // centipawns of the win-probability sigmoid; 0 = fit from the data
  int threads = 0;                                // 0 = all cores
  std::uint64_t seed = TrainDefaults::Seed;
  std::size_t valPositions = TrainDefaults::Val;  // validation positions evaluated each epoch
  std::size_t epochPositions = 0;                 // 0 = the whole training set each epoch
  // Learning-rate multiplier of the real transformer rows (one per king
  // bucket): below 1 they follow the shared factoriser rows more than they
  // specialise; 0 trains the shared rows alone.
  float realRows = float(TrainDefaults::RealRows);
  // Real rows per king zone (see zones.h) instead of per king bucket.
  bool kingZones = TrainDefaults::KingZones == 1;
  // From this epoch on (1-based; 0 = never) the passes see the weights rounded
  // as the export writes them, so the network learns around its own rounding.
  int quantiseFrom = 0;
  // A network file whose output is blended into every training target with
  // this weight (validation keeps the data's own targets).
  std::string teacherFile;
  float teacherWeight = float(TrainDefaults::TeacherWeight);
  // Seconds between rows of WORK/training.csv (0 = a row per batch); epoch
  // ends and checkpoints always get one.
  double csvSeconds = TrainDefaults::CsvSeconds;
};

// One option of the train command: what the parser accepts and what the usage
// text and the README say about it.
struct TrainOption {
  std::string name;      // "--epochs"
  std::string value;     // "N"
  double lo = 0, hi = 0;  // the accepted range of a number (both 0 for text)
  std::string fallback;  // the default as shown
  std::string help;
  bool startOnly = false;  // set when a run starts; a resumed run keeps its own
};
const std::vector<TrainOption>& train_options();
// The command line's table, made from train_options().
Cli::CommandLine train_command_line();
// "velmora-train train --help".
std::string train_usage();
// The README's table of the options and their defaults.
std::string train_options_markdown();

// The train command line as given. The run itself settles what depends on how
// it started: a resumed run keeps its king zones, and the learning rate and
// epochs default by whether it started from a network file.
struct TrainCommand {
  TrainConfig config;
  std::string initFile;
  int kingZones = -1;  // -1 = not given
  int width = -1;      // -1 = not given
  int epochs = -1;     // -1 = not given
  double lr = -1;      // below 0 = not given
  bool help = false;
  // Sets config.epochs and config.lr for a run that started from a network or not.
  void resolve(bool fromNetwork);
};
// False with the problem (and the usage) in `error`.
bool parse_train_command(const std::vector<std::string>& args, TrainCommand& cmd, std::string& error);

// "velmora-train train ..." and "velmora-train fit ..."; exit codes.
int run_train(const std::vector<std::string>& args);
int run_fit(const std::vector<std::string>& args);

}  // namespace Torvane::Train
