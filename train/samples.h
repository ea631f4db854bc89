#pragma once

// Packed positions as the network sees them: the features of both sides, the
// output bucket and the target blended from the search score and the game
// result; the win-probability scale that fits a data set, and the loss of a
// model over one.

#include <cstddef>
#include <vector>

#include "train/model.h"
#include "train/packed.h"

namespace Torvane::Train {

// The network's view of a packed position, with its blended target; with
// zoneOf set the features go to their king zone's rows (see zones.h).
void make_sample(const PackedPosition& pp, float scale, float lambda, Sample& s,
                 const std::vector<int>* zoneOf = nullptr);

// The scale (in centipawns) that best fits the game results as a sigmoid of the
// scores, by squared error, over at most `limit` positions.
float fit_scale(const std::vector<PackedPosition>& data, std::size_t limit = 4000000);

// Mean loss of the model over the samples (forward only); with zoneOf set the
// features go through the king zones as in training.
float evaluate_loss(const Model& m, const std::vector<PackedPosition>& data, std::size_t limit, float scale,
                    float lambda, int threads, const std::vector<int>* zoneOf = nullptr);

}  // namespace Torvane::Train
