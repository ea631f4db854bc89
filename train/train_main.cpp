// velmora-train: the network pipeline's command line, one subcommand per step.

#include <iostream>
#include <string>
#include <vector>

#include "train/average.h"
#include "train/convert.h"
#include "train/export.h"
#include "train/plot.h"
#include "train/repack.h"
#include "train/trainer.h"

namespace {

// Kept by hand beside the dispatch in main: a new subcommand needs an entry here and a test there.
// The options of train are left to its own --help, which is built from the option table in
// trainer.cpp.
const char* const Usage =
    "usage: velmora-train <command> [arguments]\n"
    "commands:\n"
    "  convert --out DIR [--min-ply N] [--val-every K] [--threads T] FILE...\n"
    "          self-play game files (text: plain, .xz or .gz; or binary) to packed training positions\n"
    "  repack --to binary|text --out DIR [--threads T] FILE...\n"
    "          game files from one form to the other, every game replayed and checked\n"
    "  fit --data DIR\n"
    "          the win-probability scale that fits the results to the scores\n"
    "  train --data DIR --work DIR [OPTION VALUE]...   (train --help lists the options and defaults)\n"
    "          trains the network; resumes from DIR/checkpoint.bin when present\n"
    "  plot --work DIR | --csv FILE [--out FILE.svg]   the picture of a run's training.csv\n"
    "  export --checkpoint FILE --out FILE.nnue [--data DIR] [--positions N] [--description TEXT]\n"
    "          writes the engine's network file and checks it with the engine's evaluation\n"
    "  average --out FILE CHECKPOINT CHECKPOINT...\n"
    "          the mean of several runs' parameters, for export\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Skips the program name and the command. With no command both ends of the range meet, so args
  // is empty instead of reaching past argv: argc 1 gives argv + 1 to argv + 1.
  const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  // The command's return value becomes the exit status of the process, so its 0 or 1 reaches the
  // calling shell unchanged.
  if (command == "convert") return Torvane::Train::run_convert(args);
  if (command == "fit") return Torvane::Train::run_fit(args);
  if (command == "train") return Torvane::Train::run_train(args);
  if (command == "plot") return Torvane::Train::run_plot(args);
  if (command == "export") return Torvane::Train::run_export(args);
  if (command == "average") return Torvane::Train::run_average(args);
  if (command == "repack") return Torvane::Train::run_repack(args);
  // An empty command or a help word gets the usage text without the complaint about an unknown
  // command.
  if (!command.empty() && command != "help" && command != "--help" && command != "-h")
    std::cerr << "velmora-train: unknown command \"" << command << "\"\n";
  std::cerr << Usage;
  return 1;
}
