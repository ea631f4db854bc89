#pragma once

// The float twin of the engine's network, for training. It computes what the
// integer inference computes, in floats and with the clamps at 1.0 where the
// engine clamps at 127:
//
//   acc[p]  = ftB + sum over p's active features f of (ftW[f] + ftV[virtual(f)])
//   x       = clamp(acc[us], 0, 1) ++ clamp(acc[them], 0, 1)          (2 x half)
//   a1      = clamp(b1 + w1 x, 0, 1),  a2 = clamp(b2 + w2 a1, 0, 1)    (stack of the bucket)
//   out     = b3 + w3 a2
//   psqt    = (psq[us][bucket] - psq[them][bucket]) / 2
//   value   = ValueScale * (121/128 psqt + 135/128 out)                 (internal units)
//
// ftV holds the factoriser: "virtual" rows shared by every king bucket (a
// feature's virtual row is its index modulo the virtual count, i.e. its piece
// and square without the king bucket). Export folds them into the real rows.
//
// The sizes are runtime values so that tests can check gradients on a tiny
// instance with the same code the trainer runs.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/nnue/nnue_kernels.h"

namespace Torvane::Train {

struct Dims {
  int inputs = 22528;   // real features
  int virtuals = 704;   // factoriser rows (piece planes x squares)
  int half = 1024;      // transformer width per perspective
  int buckets = 8;      // PSQT outputs and layer stacks
  int l1 = 8;
  int l2 = 32;

  bool operator==(const Dims& o) const {
    return inputs == o.inputs && virtuals == o.virtuals && half == o.half && buckets == o.buckets &&
           l1 == o.l1 && l2 == o.l2;
  }
};

// One float output unit is this many internal units (an output of 1.0 is
// 600 / 208 pawns). Quantisation factors follow from it and from the engine's
// fixed-point layout.
constexpr float ValueScale = 600.0f;
constexpr float PsqtBlend = 121.0f / 128.0f;
// Fixed point of the engine: an activation of 1.0 is 127; hidden weights carry
// 6 fraction bits (the clipped ReLU shifts by 6); the last layer and the PSQT
// rows are in output units of 1/16 internal unit.
constexpr float ActivationQuant = 127.0f;
constexpr float HiddenWeightQuant = 64.0f;
constexpr float OutputQuant = ValueScale * 16.0f;
// Derived: hidden biases are added to sums of activation x weight; output
// weights turn 127ths of an activation into output units.
constexpr float HiddenBiasQuant = ActivationQuant * HiddenWeightQuant;
constexpr float OutputWeightQuant = OutputQuant / ActivationQuant;
constexpr float HiddenWeightLimit = 127.0f / HiddenWeightQuant;
// First-layer weights within the engine's four-block bound let it add four
// blocks of products in 16 bits before widening, which makes its largest layer
// much cheaper; trained networks rarely go beyond that anyway.
constexpr float FirstLayerWeightLimit = float(Eval::NNUE::FourBlockWeightBound) / HiddenWeightQuant;
constexpr float OutputWeightLimit = 127.0f * ActivationQuant / OutputQuant;
constexpr float PositionalBlend = 135.0f / 128.0f;

// Largest feature count per perspective (one per piece).
constexpr int MaxFeatures = 32;

// A position as the network sees it: active features per perspective, side to
// move first.
struct Sample {
  std::uint16_t features[2][MaxFeatures];  // [0] = side to move's view, [1] = the other side's
  std::uint8_t count[2];
  std::uint8_t bucket;
  float target;  // win probability for the side to move, blended
};

// Offsets of the parameter tensors inside one flat array (the optimiser's
// moments use the same layout).
struct Layout {
  Dims d;
  std::size_t ftW, ftV, ftB, psqW, psqV, stacks, stackSize, total;
  // Parameters below this offset (biases and stacks) are the dense ones.
  std::size_t small;
  // Within a stack:
  std::size_t w1, b1, w2, b2, w3, b3;

  explicit Layout(const Dims& dims);
  std::size_t stack(int b) const { return stacks + std::size_t(b) * stackSize; }
};

struct Model {
  Dims dims;
  Layout layout{Dims{}};
  std::vector<float> p;  // all parameters, in Layout order
  // False when every real transformer row is zero and stays so (the shared rows
  // train alone): the forward pass then skips reading them.
  bool realRowsUsed = true;
  // Quantisation-aware training: forward and backward see every weight rounded
  // to the engine's fixed point (and the activations rounded as the engine
  // rounds them), while the updates go to the float weights underneath.
  // The first Layout::small parameters, rounded; empty when the mode is off.
  std::vector<float> snapped;

  bool quantised() const { return !snapped.empty(); }
  // Turns quantisation-aware mode on or off; with it on, call snap_small()
  // after every change of the parameters.
  void set_quantised(bool on);
  void snap_small();

  explicit Model(const Dims& d = Dims{});
  // Random initial weights (seeded), material values in the virtual PSQT rows.
  // With sharedOnly the real transformer rows start at zero and the random
  // start goes to the factoriser instead (for training the shared rows alone).
  void init(std::uint64_t seed, bool sharedOnly = false);
  // Adds every virtual row into the real rows it stands for and zeroes it;
  // the function computed stays the same.
  void fold_factoriser();
  // Clamps the layer weights to what the engine's 8-bit layers can hold.
  void clip_weights();
  // Whether any real transformer or PSQT row holds a non-zero value.
  bool real_rows_nonzero() const;
};

// Scratch space of one forward/backward pass.
struct Work {
  std::vector<float> acc[2], x, h1, a1, h2, a2, dx, da1, dh1, dh2;
  float psq[2];
  float out, value;
  explicit Work(const Dims& d);
};

// Forward pass; returns the value in internal units (side to move's view).
float forward(const Model& m, const Sample& s, Work& w);

// Backward pass of dLoss/dValue = dv, after forward on the same sample.
// Adds the gradients of the biases and of the layer stacks to grad (laid out
// like Model::p; only the first Layout::small entries are touched), and writes
// dLoss/dacc for both perspectives to dacc (2 x half: side to move first) and
// dLoss/dpsq[bucket] for both perspectives to dpsq.
void backward(const Model& m, const Sample& s, Work& w, float dv, float* grad, float* dacc, float dpsq[2]);

// Loss on win probability: with q = sigmoid(value in centipawns / scale), the
// squared difference to the target. Returns the loss and sets dLoss/dValue.
float loss_and_grad(float value, float target, float scale, float* dv);

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Internal units per UCI centipawn: the engine prints value * 100 / 208.
constexpr float CentipawnsPerValue = 100.0f / 208.0f;

// Blend of search score and game result into a target win probability.
float make_target(int scoreCp, int resultStm, float scale, float lambda);

}  // namespace Torvane::Train
