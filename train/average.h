#pragma once

// Parameter averaging ("a soup"): runs that started from the same network and
// were trained on different data or for different lengths usually sit in one
// basin of the loss, and the mean of their parameters usually has a lower
// validation loss than any one of them (which need not show at the board).
// Only the parameters are averaged; the result is a checkpoint without
// optimiser state, for export.

#include <string>
#include <vector>

#include "train/checkpoint.h"

namespace Torvane::Train {

// The element-wise mean of the checkpoints' parameters, with the largest epoch
// count among them and the first one's scale and lambda. False with a message
// naming the file when one cannot be read or has another shape.
bool average_checkpoints(const std::vector<std::string>& inputs, TrainState& out, std::string& error);

// "velmora-train average --out FILE IN IN...": exit code.
int run_average(const std::vector<std::string>& args);

}  // namespace Torvane::Train
