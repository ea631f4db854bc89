/*
 * Keeps the network's parameters in one flat float array and runs single positions through it,
 * forward to a value and backward to gradients. Layout hands out the offsets by which
 * initialisation, clipping, rounding and both passes find their tensors. For training, forward
 * comes first, the loss turns its value into a slope, and backward then reads the activations
 * forward left in the same scratch space. Backward stops at the accumulators and PSQT sums, so
 * spreading those gradients over the feature rows is left to the caller.
 */
#include "train/model.h"

#include <algorithm>
#include <random>

namespace Torvane::Train {

// Offsets inside a stack count from that stack's start, so one set serves all buckets and stack(b)
// must be added before use. With the default sizes a stack holds 16713 values; eight of them plus
// 1024 biases put small at 134728.
Layout::Layout(const Dims& dims) : d(dims) {
  std::size_t o = 0;
  auto take = [&](std::size_t n) {
    const std::size_t at = o;
    o += n;
    return at;
  };
  // The small parameters first (transformer biases and the layer stacks), so a
  // thread's private gradient for them is a prefix of the full layout.
  ftB = take(d.half);
  stacks = o;
  std::size_t s = 0;
  auto within = [&](std::size_t n) {
    const std::size_t at = s;
    s += n;
    return at;
  };
  w1 = within(std::size_t(d.l1) * 2 * d.half);
  b1 = within(d.l1);
  w2 = within(std::size_t(d.l2) * d.l1);
  b2 = within(d.l2);
  w3 = within(d.l2);
  b3 = within(1);
  stackSize = s;
  o += stackSize * d.buckets;
  small = o;
  psqW = take(std::size_t(d.inputs) * d.buckets);
  psqV = take(std::size_t(d.virtuals) * d.buckets);
  ftW = take(std::size_t(d.inputs) * d.half);
  ftV = take(std::size_t(d.virtuals) * d.half);
  total = o;
}

// The array is sized from layout.total, so layout has to stay declared before p in the class. All
// parameters are zero until init runs.
Model::Model(const Dims& d) : dims(d), layout(d), p(layout.total, 0.0f) {}

void Model::init(std::uint64_t seed, bool sharedOnly) {
  std::mt19937_64 rng(seed);
  auto fill = [&](std::size_t at, std::size_t n, float bound) {
    std::uniform_real_distribution<float> u(-bound, bound);
    for (std::size_t i = 0; i < n; ++i)
      p[at + i] = u(rng);
  };
  const Layout& L = layout;
  std::fill(p.begin(), p.end(), 0.0f);
  // The factoriser starts at zero (it learns what all king buckets share),
  // unless it is the only part of the transformer that trains.
  if (sharedOnly)
    fill(L.ftV, std::size_t(dims.virtuals) * dims.half, 0.05f);
  else
    fill(L.ftW, std::size_t(dims.inputs) * dims.half, 0.05f);
  fill(L.ftB, dims.half, 0.05f);
  for (int b = 0; b < dims.buckets; ++b) {
    const std::size_t s = L.stack(b);
    fill(s + L.w1, std::size_t(dims.l1) * 2 * dims.half, 1.0f / std::sqrt(2.0f * dims.half));
    fill(s + L.b1, dims.l1, 1.0f / std::sqrt(2.0f * dims.half));
    fill(s + L.w2, std::size_t(dims.l2) * dims.l1, 1.0f / std::sqrt(float(dims.l1)));
    fill(s + L.b2, dims.l2, 1.0f / std::sqrt(float(dims.l1)));
    fill(s + L.w3, dims.l2, 1.0f / std::sqrt(float(dims.l2)));
  }
  // Material in the shared PSQT rows, so training starts from a sensible
  // evaluation: planes 0, 2, .. 8 hold one's own pawn .. queen, the odd planes
  // the other side's, plane 10 the kings.
  if (dims.virtuals == 704) {
    static constexpr float Material[5] = {167, 817, 870, 1328, 2610};
    for (int v = 0; v < 704; ++v) {
      const int plane = v / 64;
      if (plane >= 10)
        continue;
      // Dividing by ValueScale turns internal units into output units. A pawn becomes 167 / 600 =
      // 0.278, positive in its owner's view and negative in the other, so half the difference of
      // the two views is 0.278 again and the value moves by 167 x 121/128, about 158 units.
      const float value = Material[plane / 2] / ValueScale * (plane % 2 ? -1.0f : 1.0f);
      for (int k = 0; k < dims.buckets; ++k)
        p[L.psqV + std::size_t(v) * dims.buckets + k] = value;
    }
  }
  clip_weights();
}

// Works because forward only uses the sum of a real row and its virtual row. Feature 1500 with 704
// virtual rows takes row 92. The small parameters are untouched, so a rounded copy stays current,
// but realRowsUsed is not set here and must be true before the next forward, or the folded values
// go unread.
void Model::fold_factoriser() {
  const Layout& L = layout;
  for (int f = 0; f < dims.inputs; ++f) {
    const int v = f % dims.virtuals;
    float* w = &p[L.ftW + std::size_t(f) * dims.half];
    const float* fv = &p[L.ftV + std::size_t(v) * dims.half];
    for (int j = 0; j < dims.half; ++j)
      w[j] += fv[j];
    float* q = &p[L.psqW + std::size_t(f) * dims.buckets];
    const float* qv = &p[L.psqV + std::size_t(v) * dims.buckets];
    for (int k = 0; k < dims.buckets; ++k)
      q[k] += qv[k];
  }
  // Without this, forward would count the shared part twice, and a second fold would add it again.
  std::fill(p.begin() + std::ptrdiff_t(L.ftV), p.begin() + std::ptrdiff_t(L.ftV + std::size_t(dims.virtuals) * dims.half), 0.0f);
  std::fill(p.begin() + std::ptrdiff_t(L.psqV), p.begin() + std::ptrdiff_t(L.psqV + std::size_t(dims.virtuals) * dims.buckets), 0.0f);
}

bool Model::real_rows_nonzero() const {
  const Layout& L = layout;
  auto any = [&](std::size_t at, std::size_t n) {
    return std::any_of(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + n),
                       [](float x) { return x != 0.0f; });
  };
  return any(L.ftW, std::size_t(dims.inputs) * dims.half) || any(L.psqW, std::size_t(dims.inputs) * dims.buckets);
}

// Biases, transformer rows and PSQT rows are left unbounded. Hidden weights end within 127 / 64 =
// 1.984 and output weights within 127 x 127 / 9600 = 1.68. Only p changes, so in quantised mode
// snap_small() must follow.
void Model::clip_weights() {
  const Layout& L = layout;
  auto clip = [&](std::size_t at, std::size_t n, float limit) {
    for (std::size_t i = 0; i < n; ++i)
      p[at + i] = std::clamp(p[at + i], -limit, limit);
  };
  for (int b = 0; b < dims.buckets; ++b) {
    const std::size_t s = L.stack(b);
    clip(s + L.w1, std::size_t(dims.l1) * 2 * dims.half, FirstLayerWeightLimit);
    clip(s + L.w2, std::size_t(dims.l2) * dims.l1, HiddenWeightLimit);
    clip(s + L.w3, dims.l2, OutputWeightLimit);
  }
}

// Must be built from the same sizes as the model, since both passes index these vectors unchecked.
// The contents are overwritten by each pass, so one object can be reused, but not shared by
// threads running at once.
Work::Work(const Dims& d)
    : x(2 * d.half), h1(d.l1), a1(d.l1), h2(d.l2), a2(d.l2), dx(2 * d.half), da1(d.l1), dh1(d.l1), dh2(d.l2) {
  acc[0].resize(d.half);
  acc[1].resize(d.half);
}

namespace {
inline float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
// The bounds are strict: a unit resting exactly at 0 or 1 counts as clamped and passes no
// gradient.
inline bool inside(float v) { return v > 0.0f && v < 1.0f; }
// A dot product in 16 independent sums: summed in order, the compiler must add
// one product at a time, and the first layer's 2048 inputs are the pass's cost.
inline float dot(const float* __restrict a, const float* __restrict b, int n) {
  constexpr int Lanes = 16;
  float part[Lanes] = {};
  int j = 0;
  for (; j + Lanes <= n; j += Lanes)
    for (int u = 0; u < Lanes; ++u)
      part[u] += a[j + u] * b[j + u];
  for (; j < n; ++j)
    part[0] += a[j] * b[j];
  // Folds the upper half onto the lower, 16 sums to 8, 4, 2 and 1, until the total is in part[0].
  for (int w = Lanes / 2; w > 0; w /= 2)
    for (int u = 0; u < w; ++u)
      part[u] += part[u + w];
  return part[0];
}

// x rounded to the nearest multiple of 1 / quantum.
inline float snap(float x, float quantum) { return std::nearbyint(x * quantum) * (1.0f / quantum); }
}  // namespace

void Model::set_quantised(bool on) {
  if (on)
    snap_small();
  else
    snapped.clear();
}

// The quanta are those the export writes with: activations and transformer
// values at 127, hidden weights at 64, hidden biases at 127 x 64, the output
// layer in 1/16 internal units.
void Model::snap_small() {
  const Layout& L = layout;
  // A non-empty vector is itself the mode flag, so calling this with the mode off turns it on.
  // Feature rows are not copied here; forward rounds them as it reads them. A hidden weight of 0.3
  // becomes 19 / 64 = 0.297.
  snapped.resize(L.small);
  for (int j = 0; j < dims.half; ++j)
    snapped[L.ftB + j] = snap(p[L.ftB + j], ActivationQuant);
  for (int b = 0; b < dims.buckets; ++b) {
    const std::size_t s = L.stack(b);
    auto group = [&](std::size_t at, std::size_t n, float quantum) {
      for (std::size_t i = 0; i < n; ++i)
        snapped[s + at + i] = snap(p[s + at + i], quantum);
    };
    group(L.w1, std::size_t(dims.l1) * 2 * dims.half, HiddenWeightQuant);
    group(L.b1, dims.l1, HiddenBiasQuant);
    group(L.w2, std::size_t(dims.l2) * dims.l1, HiddenWeightQuant);
    group(L.b2, dims.l2, HiddenBiasQuant);
    group(L.w3, dims.l2, OutputWeightQuant);
    group(L.b3, 1, OutputQuant);
  }
}

float forward(const Model& m, const Sample& s, Work& w) {
  const Dims& d = m.dims;
  const Layout& L = m.layout;
  const float* P = m.p.data();
  // The small parameters the pass sees: rounded in quantisation-aware mode.
  const bool q = m.quantised();
  const float* Q = q ? m.snapped.data() : P;
  const int half = d.half;
  for (int k = 0; k < 2; ++k) {
    float* acc = w.acc[k].data();
    std::copy(Q + L.ftB, Q + L.ftB + half, acc);
    float psq = 0.0f;
    for (int i = 0; i < s.count[k]; ++i) {
      const int f = s.features[k][i];
      const int v = f % d.virtuals;
      const float* rv = P + L.ftV + std::size_t(v) * half;
      const float pw = m.realRowsUsed ? P[L.psqW + std::size_t(f) * d.buckets + s.bucket] : 0.0f;
      const float pv = P[L.psqV + std::size_t(v) * d.buckets + s.bucket];
      // Rounded after the factoriser is added in, as the export folds it.
      psq += q ? snap(pw + pv, OutputQuant) : pw + pv;
      if (m.realRowsUsed) {
        const float* rw = P + L.ftW + std::size_t(f) * half;
        // The sum has to be rounded, not its parts: with 0.003 in both rows, each alone rounds to
        // 0, while 0.006 x 127 = 0.76 rounds to 1 / 127.
        if (q)
          for (int j = 0; j < half; ++j)
            acc[j] += snap(rw[j] + rv[j], ActivationQuant);
        else
          for (int j = 0; j < half; ++j)
            acc[j] += rw[j] + rv[j];
      } else if (q)
        for (int j = 0; j < half; ++j)
          acc[j] += snap(rv[j], ActivationQuant);
      else
        for (int j = 0; j < half; ++j)
          acc[j] += rv[j];
    }
    w.psq[k] = psq;
    float* x = w.x.data() + k * half;
    // No rounding here: in quantised mode the biases and row sums are already multiples of 1 /
    // 127. The unclamped acc is kept because backward tests it.
    for (int j = 0; j < half; ++j)
      x[j] = clamp01(acc[j]);
  }

  // The engine's hidden activations are whole multiples of 1/127 too.
  auto activation = [q](float h) { return clamp01(q ? snap(h, ActivationQuant) : h); };
  const float* S = Q + L.stack(s.bucket);
  const int in1 = 2 * half;
  for (int o = 0; o < d.l1; ++o) {
    const float* row = S + L.w1 + std::size_t(o) * in1;
    w.h1[o] = S[L.b1 + o] + dot(row, w.x.data(), in1);
    w.a1[o] = activation(w.h1[o]);
  }
  for (int o = 0; o < d.l2; ++o) {
    float sum = S[L.b2 + o];
    for (int i = 0; i < d.l1; ++i)
      sum += S[L.w2 + std::size_t(o) * d.l1 + i] * w.a1[i];
    w.h2[o] = sum;
    w.a2[o] = activation(sum);
  }
  float out = S[L.b3];
  for (int o = 0; o < d.l2; ++o)
    out += S[L.w3 + o] * w.a2[o];
  w.out = out;
  const float psqt = (w.psq[0] - w.psq[1]) * 0.5f;
  // With psqt 0.5 and out 0.2 this gives 600 x (0.4727 + 0.2109), about 410.
  w.value = ValueScale * (PsqtBlend * psqt + PositionalBlend * out);
  return w.value;
}

// Parameters, rounded copy and sample must be unchanged since forward. Because grad accumulates,
// the caller zeroes it before a batch, while dacc and dpsq hold this sample alone and must be used
// before the next call overwrites them.
void backward(const Model& m, const Sample& s, Work& w, float dv, float* grad, float* dacc, float dpsq[2]) {
  const Dims& d = m.dims;
  const Layout& L = m.layout;
  // The weights the forward pass saw (straight through the rounding).
  const float* S = (m.quantised() ? m.snapped.data() : m.p.data()) + L.stack(s.bucket);
  float* G = grad + L.stack(s.bucket);
  const int half = d.half, in1 = 2 * half;

  const float dout = dv * ValueScale * PositionalBlend;
  const float dpsqt = dv * ValueScale * PsqtBlend;
  dpsq[0] = 0.5f * dpsqt;
  dpsq[1] = -0.5f * dpsqt;

  G[L.b3] += dout;
  for (int o = 0; o < d.l2; ++o) {
    G[L.w3 + o] += dout * w.a2[o];
    // The clamp test uses the unrounded sum, and rounding is treated as having slope 1; its true
    // slope is zero almost everywhere and would stop training.
    w.dh2[o] = inside(w.h2[o]) ? dout * S[L.w3 + o] : 0.0f;
  }
  std::fill(w.da1.begin(), w.da1.end(), 0.0f);
  for (int o = 0; o < d.l2; ++o) {
    const float g = w.dh2[o];
    // A clamped unit would only add zeros below, so its whole row is skipped.
    if (g == 0.0f)
      continue;
    G[L.b2 + o] += g;
    for (int i = 0; i < d.l1; ++i) {
      G[L.w2 + std::size_t(o) * d.l1 + i] += g * w.a1[i];
      w.da1[i] += g * S[L.w2 + std::size_t(o) * d.l1 + i];
    }
  }
  std::fill(w.dx.begin(), w.dx.end(), 0.0f);
  for (int o = 0; o < d.l1; ++o) {
    const float g = inside(w.h1[o]) ? w.da1[o] : 0.0f;
    w.dh1[o] = g;
    if (g == 0.0f)
      continue;
    G[L.b1 + o] += g;
    float* gw = G + L.w1 + std::size_t(o) * in1;
    const float* row = S + L.w1 + std::size_t(o) * in1;
    for (int j = 0; j < in1; ++j) {
      gw[j] += g * w.x[j];
      w.dx[j] += g * row[j];
    }
  }
  float* gb = grad + L.ftB;
  for (int k = 0; k < 2; ++k) {
    const float* acc = w.acc[k].data();
    const float* dx = w.dx.data() + k * half;
    float* da = dacc + k * half;
    for (int j = 0; j < half; ++j) {
      // The bias vector is shared by both perspectives, so its gradient sums both halves, whereas
      // dacc keeps them apart for their different features.
      da[j] = inside(acc[j]) ? dx[j] : 0.0f;
      gb[j] += da[j];
    }
  }
}

float loss_and_grad(float value, float target, float scale, float* dv) {
  const float q = sigmoid(value * CentipawnsPerValue / scale);
  const float diff = q - target;
  *dv = 2.0f * diff * q * (1.0f - q) * CentipawnsPerValue / scale;
  return diff * diff;
}

// The result -1, 0 or 1 maps to 0, 0.5 or 1, and lambda is the share of the score. A score of 100
// at scale 400 in a won game with lambda 0.7 gives 0.7 x 0.562 + 0.3 = 0.694. Lambda within 0 to 1
// keeps the target a probability.
float make_target(int scoreCp, int resultStm, float scale, float lambda) {
  const float fromScore = sigmoid(float(scoreCp) / scale);
  const float fromResult = 0.5f * float(resultStm + 1);
  return lambda * fromScore + (1.0f - lambda) * fromResult;
}

}  // namespace Torvane::Train
