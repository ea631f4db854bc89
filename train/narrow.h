#pragma once

// A narrower transformer cut from a trained one: the lanes whose first-layer
// inputs move the stacks most on real positions are kept, the others dropped,
// and each stack's first biases take in what the dropped lanes gave on
// average, so the network starts close to the wider one's function and only
// has to recover what the dropped lanes' variation carried. A narrower network
// costs the engine less per node.

#include <cstddef>
#include <vector>

#include "train/model.h"

namespace Torvane::Train {

// Per stack and perspective, the mean and spread of each first-layer input of
// a model over some positions (one forward pass each).
class LaneStats {
 public:
  LaneStats(const Model& m, const std::vector<Sample>& samples);
  // Input k (side * half + lane) of the positions of bucket b.
  double mean(int b, int k) const;
  double deviation(int b, int k) const;

 private:
  std::size_t at(int b, int k) const { return std::size_t(b) * 2 * half + std::size_t(k); }
  int half;
  std::vector<double> sum, sumSq;  // [bucket][side][lane]
  std::vector<std::size_t> count;  // [bucket]
};

// The lanes of `wide` to keep, `width` of them in increasing order: those with
// the largest sum over stacks of |first-layer weight| x the input's standard
// deviation within the stack's positions (ties go to the lower lane). Lanes
// that no position reaches come last.
std::vector<int> lanes_to_keep(const Model& wide, const LaneStats& stats, int width);

// `wide` with only `keep` of its lanes (shared and real rows, biases, both
// perspectives' first-layer columns); the dropped lanes' mean inputs, per
// stack, go into that stack's first biases.
Model narrow_model(const Model& wide, const LaneStats& stats, const std::vector<int>& keep);

}  // namespace Torvane::Train
