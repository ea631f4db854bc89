#pragma once

// The export command: a checkpoint to the engine's network file
// (network_file.h), and a check of the written file through the engine's own
// loader and evaluation.

#include <cstddef>
#include <string>
#include <vector>

#include "train/model.h"
#include "train/network_file.h"
#include "train/packed.h"

namespace Torvane::Train {

struct Agreement {
  std::size_t positions = 0;
  double meanDiff = 0;  // mean |engine - float| in internal units
  int maxDiff = 0;
  std::string worstFen;
  // Mean loss of the engine's integer evaluation against the positions' targets
  // (with the scale and lambda given), to set beside the float model's: what
  // the quantisation costs.
  double engineLoss = 0;
};

// Loads the file with the engine's loader (it becomes the engine's current
// network) and compares Eval::NNUE::evaluate with the float model on the
// positions. False, with error set, when the engine rejects the file.
bool compare_with_engine(const Model& m, const std::string& file, const std::vector<PackedPosition>& positions,
                         Agreement& result, std::string& error, float scale = 1.0f, float lambda = 1.0f);

// "velmora-train export ..."; exit code.
int run_export(const std::vector<std::string>& args);

}  // namespace Torvane::Train
