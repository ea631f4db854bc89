// velmora-train: the network pipeline's command line, one subcommand per step.

#include <iostream>
#include <string>
#include <vector>

#include "train/convert.h"

namespace {

const char* const Usage =
    "usage: velmora-train <command> [arguments]\n"
    "commands:\n"
    "  convert --out DIR [--min-ply N] [--val-every K] [--threads T] FILE...\n"
    "          self-play game files (plain, .xz or .gz) to packed training positions\n";

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "convert") return Torvane::Train::run_convert(args);
  if (!command.empty() && command != "help" && command != "--help" && command != "-h")
    std::cerr << "velmora-train: unknown command \"" << command << "\"\n";
  std::cerr << Usage;
  return 1;
}
