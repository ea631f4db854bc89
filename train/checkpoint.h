#pragma once

// Checkpoints: the model, the optimiser's moments and the run's progress in one
// file, written whole under a temporary name so that a crash never leaves a
// half-written one.

#include <string>

#include "train/optimiser.h"

namespace Torvane::Train {

bool save_checkpoint(const TrainState& st, const std::string& path, bool withOptimizer, std::string& error);
bool load_checkpoint(TrainState& st, const std::string& path, std::string& error);

}  // namespace Torvane::Train
