/*
 * Averages the parameters of several checkpoints into one and offers this as a command. The first
 * checkpoint is loaded straight into the result and supplies everything that is not averaged; the
 * others are loaded one at a time and added to a running sum. The command checks its arguments
 * before it reads a file, and saves only after the averaging succeeded.
 */
#include "train/average.h"

#include <algorithm>
#include <iostream>

namespace Torvane::Train {

// On failure out may already hold the first checkpoint, so callers must not use it then.
bool average_checkpoints(const std::vector<std::string>& inputs, TrainState& out, std::string& error) {
  if (inputs.empty()) {
    error = "no checkpoints to average";
    return false;
  }
  if (!load_checkpoint(out, inputs[0], error))
    return false;
  // Summed in double, so the order of the files does not change the result.
  std::vector<double> sum(out.model.p.begin(), out.model.p.end());
  for (std::size_t k = 1; k < inputs.size(); ++k) {
    TrainState next;
    if (!load_checkpoint(next, inputs[k], error))
      return false;
    // Has to come before the summing, which indexes next's parameters by the size of the first
    // network.
    if (!(next.model.dims == out.model.dims)) {
      error = inputs[k] + ": the network has another shape than " + inputs[0];
      return false;
    }
    for (std::size_t i = 0; i < sum.size(); ++i)
      sum[i] += next.model.p[i];
    out.epochsDone = std::max(out.epochsDone, next.epochsDone);
  }
  for (std::size_t i = 0; i < sum.size(); ++i)
    out.model.p[i] = float(sum[i] / double(inputs.size()));
  // The moments and the step count describe one run's path and do not fit the averaged parameters,
  // so all three are cleared together.
  std::fill(out.opt.m.begin(), out.opt.m.end(), 0.0f);
  std::fill(out.opt.v.begin(), out.opt.v.end(), 0.0f);
  out.opt.step = 0;
  return true;
}

namespace {

const char* const AverageUsage =
    "usage: velmora-train average --out FILE CHECKPOINT CHECKPOINT...\n"
    "  the mean of the checkpoints' parameters (same network shape), for export\n";

}  // namespace

int run_average(const std::vector<std::string>& args) {
  std::string outPath, problem;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out") {
      if (i + 1 == args.size()) {
        problem = "--out needs a value";
        break;
      }
      // Steps over the value, so that it is not taken for a checkpoint as well.
      outPath = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      problem = "unknown argument " + args[i];
      break;
    } else
      inputs.push_back(args[i]);
  }
  if (problem.empty() && outPath.empty())
    problem = "--out is required";
  // Stricter than average_checkpoints, which accepts a single input and returns its parameters as
  // they are.
  if (problem.empty() && inputs.size() < 2)
    problem = "give at least two checkpoints";
  if (!problem.empty()) {
    std::cerr << "velmora-train average: " << problem << "\n" << AverageUsage;
    return 1;
  }
  TrainState st;
  std::string error;
  // The || skips the save when averaging fails, so a failed run does not touch the output path.
  if (!average_checkpoints(inputs, st, error) || !save_checkpoint(st, outPath, false, error)) {
    std::cerr << "velmora-train average: " << error << "\n";
    return 1;
  }
  std::cout << "averaged " << inputs.size() << " checkpoints into " << outPath << "\n";
  return 0;
}

}  // namespace Torvane::Train
