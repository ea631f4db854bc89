#pragma once

// King zones: the 32 king buckets grouped into four (own king on g1/h1, on
// e1/f1, anywhere on the second rank, further up; files as the oriented view
// sees them). Training then learns one set of king-relative rows per zone
// instead of per bucket: four times the shared rows' size rather than 32
// times, which the data can fill without memorising it. Export repeats each
// zone's rows for all of its buckets, so the file and the engine are unchanged.

#include <vector>

#include "train/model.h"

namespace Torvane::Train {

// For each king bucket of the file's layout, the first bucket of its zone.
std::vector<int> king_zones();

// Moves the sample's features onto the rows of their zone's first bucket.
void map_to_zones(Sample& s, const std::vector<int>& zoneOf, int featuresPerBucket);

// Copies every zone's rows (transformer and PSQT) from its first bucket into
// its other buckets, so that features taken unmapped give the same output.
void spread_zones(Model& m, const std::vector<int>& zoneOf);

// Whether every bucket's real rows (transformer and PSQT) equal its zone's
// first bucket's, as in every file trained with zones: training on with zones
// then computes what the file does.
bool rows_follow_zones(const Model& m, const std::vector<int>& zoneOf);

}  // namespace Torvane::Train
