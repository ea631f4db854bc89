#pragma once

// The optimiser: the gradients of the loss over a batch, spread over threads,
// and Adam's step with weight clipping.

#include <cstdint>
#include <vector>

#include "train/model.h"

namespace Torvane::Train {

// Adam moments and the step count, laid out like Model::p.
struct Optimizer {
  std::vector<float> m, v;
  std::uint64_t step = 0;
  float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
};

// Training state that a checkpoint holds.
struct TrainState {
  Model model;
  Optimizer opt;
  int epochsDone = 0;
  float scale = 0.0f;
  float lambda = 0.0f;
  explicit TrainState(const Dims& d = Dims{}) : model(d) {}
};

// One optimisation step over `samples`: gradients of the mean loss, Adam with
// learning rate lr, weight clipping. Returns the mean loss before the step.
// Runs on `threads` threads.
class Stepper {
 public:
  Stepper(const Dims& d, int threads, int maxBatch);
  float step(TrainState& st, const Sample* samples, int count, float lr);
  // Learning-rate multiplier of the real transformer and PSQT rows (0 = frozen).
  void set_real_rows(float multiplier) { realRows = multiplier; }
  // The gradients of the mean loss that step() would apply, as a dense array
  // laid out like Model::p. For tests.
  float gradient(const Model& m, const Sample* samples, int count, float scale, std::vector<float>& dense);

 private:
  float forward_backward(const Model& m, const Sample* samples, int count, float scale);
  void rows(Model* m, Optimizer* opt, const Sample* samples, int count, float gScale, float lr, float* dense);
  void dense_small(Model* m, Optimizer* opt, float gScale, float lr, float* dense);
  Dims dims;
  Layout layout;
  int threads;
  float realRows = 1.0f;
  std::vector<Work> work;
  std::vector<std::vector<float>> smallGrad;  // per thread
  // Transformer-output gradients, band by band (band, sample, side, column), so
  // that each scatter task reads its band in one stream.
  std::vector<float> dacc;
  std::vector<std::vector<float>> daccOne;     // per thread, one sample's 2 x half
  int maxBatch;
  std::vector<float> dpsq;                     // per sample, 2
  std::vector<std::uint16_t> virt;             // per sample, 2 x MaxFeatures: the factoriser rows
  std::vector<float> lossOf;                   // per sample
  std::vector<float> rowGrad;                  // inputs x half (only touched rows are non-zero)
  std::vector<float> virtGrad;                 // virtuals x half
  std::vector<float> psqGrad, psqVirtGrad;
  std::vector<float> smallSum;
};

}  // namespace Torvane::Train
