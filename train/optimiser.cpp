/*
 * Runs one training batch across threads: forward and backward passes, then Adam on the
 * parameters. forward_backward leaves its results in shared scratch, from which rows updates the
 * transformer and PSQT rows and dense_small the biases and stacks. Both consumers zero the
 * gradient accumulators they use, and the next batch relies on finding them zero, so each
 * forward_backward must be followed by both. Work is split so that no two tasks write the same
 * element, which replaces locking. gradient() takes the same path but collects the gradients in
 * one flat array instead of updating a model.
 */
#include "train/optimiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "train/parallel.h"

namespace Torvane::Train {

namespace {

constexpr int SamplesPerTask = 32;
// Columns of the transformer rows per scatter task.
constexpr int BandWidth = 16;

// A half of 1024 gives 64 bands of 16 columns. A width that 16 does not divide, such as 24 in a
// small test model, becomes one band of 24.
int band_width(int half) { return half % BandWidth == 0 ? BandWidth : half; }

// g += d and gv += d over one band; the three never overlap.
inline void add_band(float* __restrict g, float* __restrict gv, const float* __restrict d) {
  for (int j = 0; j < BandWidth; ++j)
    g[j] += d[j];
  for (int j = 0; j < BandWidth; ++j)
    gv[j] += d[j];
}

// gScale turns the batch's summed gradient into a mean, and lr arrives with the bias correction
// already in it. Clearing g here is what readies the accumulator for the next batch.
inline void adam_update(float* __restrict p, float* __restrict m, float* __restrict v, float* __restrict g, int n, float gScale, float lr, const Optimizer& o) {
  for (int j = 0; j < n; ++j) {
    const float grad = g[j] * gScale;
    m[j] = o.beta1 * m[j] + (1 - o.beta1) * grad;
    v[j] = o.beta2 * v[j] + (1 - o.beta2) * grad * grad;
    p[j] -= lr * m[j] / (std::sqrt(v[j]) + o.eps);
    g[j] = 0.0f;
  }
}

}  // namespace

// batch is the largest count a later call may pass, since the per-sample buffers are sized by it
// and not grown afterwards.
Stepper::Stepper(const Dims& d, int threadCount, int batch)
    : dims(d), layout(d), threads(std::max(1, threadCount)), maxBatch(std::max(1, batch)) {
  const Layout& L = layout;
  for (int t = 0; t < threads; ++t) {
    work.emplace_back(d);
    smallGrad.emplace_back(L.small, 0.0f);
    daccOne.emplace_back(std::size_t(2) * d.half, 0.0f);
  }
  // Laid out as [band][sample][side][column in band], with maxBatch as the fixed sample stride
  // even when a batch is smaller.
  dacc.assign(std::size_t(maxBatch) * 2 * d.half, 0.0f);
  dpsq.assign(std::size_t(maxBatch) * 2, 0.0f);
  virt.assign(std::size_t(maxBatch) * 2 * MaxFeatures, 0);
  lossOf.assign(std::size_t(maxBatch), 0.0f);
  rowGrad.assign(std::size_t(d.inputs) * d.half, 0.0f);
  virtGrad.assign(std::size_t(d.virtuals) * d.half, 0.0f);
  psqGrad.assign(std::size_t(d.inputs) * d.buckets, 0.0f);
  psqVirtGrad.assign(std::size_t(d.virtuals) * d.buckets, 0.0f);
  smallSum.assign(L.small, 0.0f);
}

// Scratch and dense gradients belong to the thread t, while losses, dacc, dpsq and virt are
// indexed by sample, so tasks can run in any order without sharing an element. Returns the mean
// loss.
float Stepper::forward_backward(const Model& m, const Sample* samples, int count, float scale) {
  // Rounds up: 100 samples make 4 tasks, the last one covering samples 96 to 99.
  const int tasks = (count + SamplesPerTask - 1) / SamplesPerTask;
  const int half = dims.half;
  const int width = band_width(half), bands = half / width;
  parallel_for(threads, tasks, [&](int task, int t) {
    Work& w = work[std::size_t(t)];
    float* g = smallGrad[std::size_t(t)].data();
    const int end = std::min(count, (task + 1) * SamplesPerTask);
    for (int i = task * SamplesPerTask; i < end; ++i) {
      const float value = forward(m, samples[i], w);
      float dv;
      lossOf[std::size_t(i)] = loss_and_grad(value, samples[i].target, scale, &dv);
      float* one = daccOne[std::size_t(t)].data();
      backward(m, samples[i], w, dv, g, one, &dpsq[std::size_t(i) * 2]);
      // Cuts each perspective's gradient into bands and files them band first, so a task in rows()
      // reads one contiguous region. With width 16 and maxBatch 1000, band 2 of sample 3, side 1
      // starts at ((2 * 1000 + 3) * 2 + 1) * 16 = 64112.
      for (int k = 0; k < 2; ++k)
        for (int b = 0; b < bands; ++b)
          std::copy(one + k * half + b * width, one + k * half + (b + 1) * width,
                    &dacc[((std::size_t(b) * maxBatch + i) * 2 + k) * width]);
      // The scatter tasks all need each feature's factoriser row; a division
      // per feature and task cost more than the scatter's additions.
      for (int k = 0; k < 2; ++k)
        for (int n = 0; n < samples[i].count[k]; ++n)
          virt[(std::size_t(i) * 2 + k) * MaxFeatures + std::size_t(n)] =
              std::uint16_t(samples[i].features[k][n] % dims.virtuals);
    }
  });
  // Summing in sample order after the parallel part keeps the total independent of how tasks were
  // scheduled.
  double sum = 0;
  for (int i = 0; i < count; ++i)
    sum += lossOf[std::size_t(i)];
  return float(sum / std::max(1, count));
}

// The transformer rows: each task owns a band of columns of every row, so the
// scatter needs no locks, and applies Adam to the rows the batch touched. The
// gradient scratch is stored band by band, so one task's scatter stays within
// a few megabytes of cache.
// With `dense` set it copies the gradients there instead.
void Stepper::rows(Model* m, Optimizer* opt, const Sample* samples, int count, float gScale, float lr,
                   float* dense) {
  const Layout& L = layout;
  const int half = dims.half;
  const int width = band_width(half), bands = half / width;
  // Frozen real rows need no gradient (dense mode always wants them all).
  const bool trainReal = dense || realRows > 0;
  // Hands a gradient slice to the optimiser (or to `dense`) and clears it.
  auto apply = [&](float* g, std::size_t at, int n, float rate) {
    // One offset serves parameters and both moments, as they share the Layout. In dense mode m and
    // opt are null and rate is ignored, so this branch must come first.
    if (dense) {
      std::copy(g, g + n, dense + at);
      std::fill(g, g + n, 0.0f);
    } else
      adam_update(&m->p[at], &opt->m[at], &opt->v[at], g, n, gScale, rate, *opt);
  };
  // One task per band plus a last one for the PSQT rows: 65 tasks at a half of 1024.
  parallel_for(threads, bands + 1, [&](int task, int) {
    // mark keeps a feature that occurs in many samples from entering touched twice; a second entry
    // would run Adam on that row again with a zero gradient.
    std::vector<std::uint8_t> mark(std::size_t(dims.inputs), 0);
    std::vector<int> touched;
    touched.reserve(4096);
    if (task < bands) {
      const int c0 = task * width;
      for (int i = 0; i < count; ++i)
        for (int k = 0; k < 2; ++k) {
          const float* da = &dacc[((std::size_t(task) * maxBatch + i) * 2 + k) * width];
          const Sample& s = samples[i];
          const std::uint16_t* vs = &virt[(std::size_t(i) * 2 + k) * MaxFeatures];
          for (int n = 0; n < s.count[k]; ++n) {
            const int f = s.features[k][n];
            // The accumulators are band first too: [band][row][column in band], unlike the
            // parameters, which are stored row by row.
            float* gv = &virtGrad[(std::size_t(task) * dims.virtuals + vs[n]) * width];
            // With the real rows frozen only the factoriser collects gradient, and touched stays
            // empty, so the update loop below does nothing.
            if (!trainReal) {
              for (int j = 0; j < width; ++j)
                gv[j] += da[j];
              continue;
            }
            float* g = &rowGrad[(std::size_t(task) * dims.inputs + f) * width];
            if (width == BandWidth)  // the real shape: a fixed count, vectorised
              add_band(g, gv, da);
            else
              for (int j = 0; j < width; ++j) {
                g[j] += da[j];
                gv[j] += da[j];
              }
            if (!mark[std::size_t(f)])
              mark[std::size_t(f)] = 1, touched.push_back(f);
          }
        }
      // Real rows outside the batch are skipped altogether: their gradient is still zero, and
      // their weights and moments stay as they are until the feature occurs again.
      for (int f : touched) {
        float* g = &rowGrad[(std::size_t(task) * dims.inputs + f) * width];
        const std::size_t at = L.ftW + std::size_t(f) * half + c0;
        // realRows scales the learning rate of the real rows relative to the shared ones.
        apply(g, at, width, lr * realRows);
      }
      // Virtual rows are updated every batch, touched or not, so their moments decay and leftover
      // momentum still moves them.
      for (int v = 0; v < dims.virtuals; ++v) {
        float* g = &virtGrad[(std::size_t(task) * dims.virtuals + v) * width];
        const std::size_t at = L.ftV + std::size_t(v) * half + c0;
        apply(g, at, width, lr);
      }
    } else {
      const int nb = dims.buckets;
      for (int i = 0; i < count; ++i)
        for (int k = 0; k < 2; ++k) {
          const Sample& s = samples[i];
          const float d = dpsq[std::size_t(i) * 2 + k];
          const std::uint16_t* vs = &virt[(std::size_t(i) * 2 + k) * MaxFeatures];
          for (int n = 0; n < s.count[k]; ++n) {
            const int f = s.features[k][n];
            // A sample contributes only to its own bucket's column. This single task handles all
            // PSQT rows, so it needs no split by band.
            psqVirtGrad[std::size_t(vs[n]) * nb + s.bucket] += d;
            if (!trainReal)
              continue;
            psqGrad[std::size_t(f) * nb + s.bucket] += d;
            if (!mark[std::size_t(f)])
              mark[std::size_t(f)] = 1, touched.push_back(f);
          }
        }
      for (int f : touched) {
        float* g = &psqGrad[std::size_t(f) * nb];
        const std::size_t at = L.psqW + std::size_t(f) * nb;
        // The whole row goes to Adam, so the buckets that got no gradient in this batch still have
        // their moments decayed.
        apply(g, at, nb, lr * realRows);
      }
      for (int v = 0; v < dims.virtuals; ++v) {
        float* g = &psqVirtGrad[std::size_t(v) * nb];
        const std::size_t at = L.psqV + std::size_t(v) * nb;
        apply(g, at, nb, lr);
      }
    }
  });
}

// The dense parameters: the threads' private gradients summed, then Adam.
void Stepper::dense_small(Model* m, Optimizer* opt, float gScale, float lr, float* dense) {
  // Each task owns the range lo to hi in smallSum and in every thread's gradient array, so
  // summing, clearing and updating need no locks. For 10000 parameters there are 3 tasks, the last
  // covering 8192 to 9999.
  const std::size_t n = layout.small;
  constexpr std::size_t Chunk = 4096;
  const int tasks = int((n + Chunk - 1) / Chunk);
  parallel_for(threads, tasks, [&](int task, int) {
    const std::size_t lo = std::size_t(task) * Chunk, hi = std::min(n, lo + Chunk);
    float* sum = &smallSum[lo];
    std::fill(sum, sum + (hi - lo), 0.0f);
    for (auto& g : smallGrad) {
      for (std::size_t j = lo; j < hi; ++j)
        sum[j - lo] += g[j];
      // forward_backward only adds to these arrays, so a slice left uncleared would leak into the
      // next batch.
      std::fill(g.begin() + std::ptrdiff_t(lo), g.begin() + std::ptrdiff_t(hi), 0.0f);
    }
    if (dense) {
      std::copy(sum, sum + (hi - lo), dense + lo);
      std::fill(sum, sum + (hi - lo), 0.0f);
    } else
      adam_update(&m->p[lo], &opt->m[lo], &opt->v[lo], sum, int(hi - lo), gScale, lr, *opt);
  });
}

float Stepper::step(TrainState& st, const Sample* samples, int count, float lr) {
  const float loss = forward_backward(st.model, samples, count, st.scale);
  Optimizer& opt = st.opt;
  // Counted before use so that t starts at 1; at 0 the bias correction below would divide by zero.
  ++opt.step;
  const double t = double(opt.step);
  // Adam's bias correction folded into the rate. With betas of 0.9 and 0.999, the first step uses
  // sqrt(0.001) / 0.1, about 0.32 of lr.
  const float lrT = float(lr * std::sqrt(1 - std::pow(opt.beta2, t)) / (1 - std::pow(opt.beta1, t)));
  const float gScale = 1.0f / float(std::max(1, count));
  rows(&st.model, &opt, samples, count, gScale, lrT, nullptr);
  dense_small(&st.model, &opt, gScale, lrT, nullptr);
  // Adam can push weights past what the 8-bit layers hold, so clipping follows both updates.
  // Snapping comes last, because the rounded copy has to reflect the clipped weights.
  st.model.clip_weights();
  if (st.model.quantised())
    st.model.snap_small();
  // This is the loss measured before the update.
  return loss;
}

// m must have the dims this Stepper was built with. Real rows are included even when step() would
// leave them frozen.
float Stepper::gradient(const Model& m, const Sample* samples, int count, float scale, std::vector<float>& dense) {
  // Only touched real rows are copied in later, so this zero fill supplies the gradient of all the
  // others.
  dense.assign(m.layout.total, 0.0f);
  const float loss = forward_backward(m, samples, count, scale);
  // Gradients of the summed loss scaled to the mean, as step() applies them.
  rows(nullptr, nullptr, samples, count, 1.0f, 0.0f, dense.data());
  dense_small(nullptr, nullptr, 1.0f, 0.0f, dense.data());
  const float inv = 1.0f / float(std::max(1, count));
  for (float& g : dense)
    g *= inv;
  return loss;
}

}  // namespace Torvane::Train
