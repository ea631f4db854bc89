/*
 * Merges several checkpoints into one by taking the mean of each parameter, and offers this as a
 * command. The first checkpoint is loaded straight into the result and supplies its shape and
 * settings; the others are loaded one at a time and added to a running sum. The command checks its
 * arguments before it reads any checkpoint, and writes the output only after the averaging
 * succeeds.
 */
#include "train/average.h"

#include <algorithm>
#include <iostream>

#include "train/cli.h"

namespace Torvane::Train {

// The result is filled in as the files are read, so after a failure it may hold the first
// checkpoint's unaveraged parameters.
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
    // Equal shapes make the parameter vectors equally long, which the indexing below relies on.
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
  // The moments and step loaded from the first file belong to its own parameters, not to the mean.
  std::fill(out.opt.m.begin(), out.opt.m.end(), 0.0f);
  std::fill(out.opt.v.begin(), out.opt.v.end(), 0.0f);
  out.opt.step = 0;
  return true;
}

int run_average(const std::vector<std::string>& args) {
  Args o(Cli::CommandLine("velmora-train average --out FILE CHECKPOINT CHECKPOINT...",
                          "The mean of the checkpoints' parameters (same network shape), for export.\n",
                          {{"--out", "FILE", "required", "the parameters file to write"}}),
         args, true);
  const std::string outPath = o.text("--out");
  const std::vector<std::string>& inputs = o.files();
  if (o.help()) {
    std::cout << o.usage();
    return 0;
  }
  // The first failure is the one kept, so a call with neither output nor inputs reports the
  // missing --out.
  if (o.ok() && outPath.empty()) o.fail("--out is required");
  if (o.ok() && inputs.size() < 2) o.fail("give at least two checkpoints");
  if (!o.ok()) {
    std::cerr << "velmora-train average: " << o.error();
    return 1;
  }
  TrainState st;
  std::string error;
  if (!average_checkpoints(inputs, st, error) || !save_checkpoint(st, outPath, false, error)) {
    std::cerr << "velmora-train average: " << error << "\n";
    return 1;
  }
  std::cout << "averaged " << inputs.size() << " checkpoints into " << outPath << "\n";
  return 0;
}

}  // namespace Torvane::Train
