// The trainer's float network: its gradients against finite differences on a
// tiny instance, the factoriser fold, learning on a fixed batch, checkpoints,
// and the exported file against the engine's own loader and evaluation.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "board/position.h"
#include "eval/nnue/nnue_feature_transformer.h"
#include "eval/nnue/nnue_network.h"
#include "train/export.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "train/model.h"
#include "train/samples.h"
#include "train/trainer.h"
#include "train_fixtures.h"

using namespace Torvane;
using namespace Torvane::Train;

namespace {

using Test::tiny_dims;

// Parameters of a modest size, so the activations sit inside the clamps and
// the finite differences see a smooth function.
Model tiny_model(std::uint64_t seed, const Dims& dims = tiny_dims()) {
  Model m(dims);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (float& p : m.p)
    p = u(rng);
  const Layout& L = m.layout;
  for (int j = 0; j < m.dims.half; ++j)
    m.p[L.ftB + j] = 0.5f + 0.1f * u(rng);
  for (int b = 0; b < m.dims.buckets; ++b) {
    for (std::size_t i = 0; i < std::size_t(m.dims.l1) * 2 * m.dims.half; ++i)
      m.p[L.stack(b) + L.w1 + i] *= 0.2f;
    for (int o = 0; o < m.dims.l1; ++o)
      m.p[L.stack(b) + L.b1 + o] = 0.5f;
    for (int o = 0; o < m.dims.l2; ++o)
      m.p[L.stack(b) + L.b2 + o] = 0.5f;
  }
  return m;
}

std::vector<Sample> tiny_samples(const Dims& d, int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Sample> out(static_cast<std::size_t>(n));
  for (Sample& s : out) {
    for (int k = 0; k < 2; ++k) {
      s.count[k] = std::uint8_t(2 + rng() % 3);
      for (int i = 0; i < s.count[k]; ++i)
        s.features[k][i] = std::uint16_t(rng() % std::uint64_t(d.inputs));
    }
    s.bucket = std::uint8_t(rng() % std::uint64_t(d.buckets));
    s.target = float(rng() % 1000) / 1000.0f;
  }
  return out;
}

double mean_loss(const Model& m, const std::vector<Sample>& samples, float scale) {
  Work w(m.dims);
  double sum = 0;
  for (const Sample& s : samples) {
    float dv;
    sum += loss_and_grad(forward(m, s, w), s.target, scale, &dv);
  }
  return sum / double(samples.size());
}

constexpr float Scale = 150.0f;

std::string kind_of(const Layout& L, std::size_t i) {
  if (i >= L.ftV) return "factoriser row";
  if (i >= L.ftW) return "transformer row";
  if (i >= L.psqV) return "virtual PSQT row";
  if (i >= L.psqW) return "PSQT row";
  if (i < L.stacks) return "transformer bias";
  const std::size_t s = (i - L.stacks) % L.stackSize;
  return s >= L.b3 ? "b3" : s >= L.w3 ? "w3" : s >= L.b2 ? "b2" : s >= L.w2 ? "w2" : s >= L.b1 ? "b1" : "w1";
}

}  // namespace

// Every parameter of every layer kind (transformer rows, factoriser rows, PSQT
// rows and their virtual twins, biases, the three affine layers of each
// stack), through the same threaded code path the trainer runs.
// The second shape is as wide as two of the scatter's column bands (the
// full-size path), where the first is narrower than one. Its transformer rows
// are smaller, so that none of its many sums sits within a step of a clamp's
// corner, where a finite difference is meaningless; the narrow shape covers
// the clamped lanes.
TEST(TrainModel, GradientsMatchFiniteDifferences) {
  Dims banded = tiny_dims();
  banded.half = 32;
  for (const Dims& dims : {tiny_dims(), banded})
  for (int threads : {1, 3}) {
    SCOPED_TRACE("width " + std::to_string(dims.half));
    Model m = tiny_model(7, dims);
    if (dims.half == banded.half)
      for (std::size_t i = m.layout.ftW; i < m.layout.ftW + std::size_t(dims.inputs + dims.virtuals) * dims.half; ++i)
        m.p[i] /= 6;
    const std::vector<Sample> samples = tiny_samples(m.dims, 24, 11);
    Stepper stepper(m.dims, threads, 64);
    std::vector<float> analytic;
    stepper.gradient(m, samples.data(), int(samples.size()), Scale, analytic);
    ASSERT_EQ(analytic.size(), m.p.size());

    int checked = 0, nonZero = 0;
    double maxGrad = 0;
    for (std::size_t i = 0; i < m.p.size(); ++i) {
      const float keep = m.p[i];
      const float h = 1e-3f;
      m.p[i] = keep + h;
      const double up = mean_loss(m, samples, Scale);
      m.p[i] = keep - h;
      const double down = mean_loss(m, samples, Scale);
      m.p[i] = keep;
      const double numeric = (up - down) / (2 * h);
      maxGrad = std::max(maxGrad, std::abs(numeric));
      EXPECT_NEAR(analytic[i], numeric, 1e-2 * std::abs(numeric) + 4e-6)
          << "parameter " << i << " (" << kind_of(m.layout, i) << ") with " << threads << " threads";
      ++checked;
      nonZero += std::abs(numeric) > 1e-6;
    }
    EXPECT_EQ(checked, int(m.p.size()));
    EXPECT_GT(nonZero, int(m.p.size()) / 2) << "the check must see real gradients";
    EXPECT_GT(maxGrad, 1e-3);
  }
}

TEST(TrainModel, FoldingTheFactoriserKeepsTheOutput) {
  Model m = tiny_model(3);
  const std::vector<Sample> samples = tiny_samples(m.dims, 50, 5);
  Work w(m.dims);
  std::vector<float> before;
  for (const Sample& s : samples)
    before.push_back(forward(m, s, w));
  Model folded = m;
  folded.fold_factoriser();
  const Layout& L = folded.layout;
  for (std::size_t i = 0; i < std::size_t(m.dims.virtuals) * m.dims.half; ++i)
    ASSERT_EQ(folded.p[L.ftV + i], 0.0f);
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_NEAR(forward(folded, samples[i], w), before[i], 1e-3f * std::max(1.0f, std::abs(before[i])));
}

// Training the shared rows alone skips the real rows, which must then be zero:
// the shortcut computes the same values, and a single non-zero row is noticed.
TEST(TrainModel, SharedRowsAloneSkipOnlyZeroRealRows) {
  Model m = tiny_model(4);
  const Layout& L = m.layout;
  std::fill(m.p.begin() + std::ptrdiff_t(L.ftW), m.p.begin() + std::ptrdiff_t(L.ftW + std::size_t(m.dims.inputs) * m.dims.half), 0.0f);
  std::fill(m.p.begin() + std::ptrdiff_t(L.psqW), m.p.begin() + std::ptrdiff_t(L.psqW + std::size_t(m.dims.inputs) * m.dims.buckets), 0.0f);
  EXPECT_FALSE(m.real_rows_nonzero());
  const std::vector<Sample> samples = tiny_samples(m.dims, 30, 8);
  Work w(m.dims);
  Model skipping = m;
  skipping.realRowsUsed = false;
  for (const Sample& s : samples)
    EXPECT_EQ(forward(skipping, s, w), forward(m, s, w));
  m.p[L.psqW + 5] = 0.25f;
  EXPECT_TRUE(m.real_rows_nonzero());
}

TEST(TrainModel, AdamStepsLowerTheLossOfAFixedBatch) {
  TrainState st(tiny_dims());
  st.model = tiny_model(9);
  st.opt.m.assign(st.model.p.size(), 0.0f);
  st.opt.v.assign(st.model.p.size(), 0.0f);
  st.scale = Scale;
  const std::vector<Sample> samples = tiny_samples(st.model.dims, 64, 13);
  Stepper stepper(st.model.dims, 2, 64);
  const double first = mean_loss(st.model, samples, Scale);
  for (int i = 0; i < 300; ++i)
    stepper.step(st, samples.data(), int(samples.size()), 1e-2f);
  EXPECT_LT(mean_loss(st.model, samples, Scale), first * 0.5);
  // The clip keeps every layer weight within what 8 bits can hold, and the
  // first layer within what the engine's fast path wants.
  const Layout& L = st.model.layout;
  const int l1Weights = st.model.dims.l1 * 2 * st.model.dims.half;
  for (int b = 0; b < st.model.dims.buckets; ++b) {
    for (int i = 0; i < st.model.dims.l2; ++i)
      EXPECT_LE(std::abs(st.model.p[L.stack(b) + L.w3 + i]), OutputWeightLimit);
    for (int i = 0; i < l1Weights; ++i)
      EXPECT_LE(std::abs(st.model.p[L.stack(b) + L.w1 + i]), FirstLayerWeightLimit);
  }
}

TEST(TrainModel, CheckpointRoundTripAndDamage) {
  TrainState st(tiny_dims());
  st.model = tiny_model(1);
  st.opt.m.assign(st.model.p.size(), 0.25f);
  st.opt.v.assign(st.model.p.size(), 0.5f);
  st.opt.step = 77;
  st.epochsDone = 3;
  st.scale = 130.5f;
  st.lambda = 0.75f;
  const std::string path = ::testing::TempDir() + "velmora_ckpt_test.bin";
  std::string error;
  ASSERT_TRUE(save_checkpoint(st, path, true, error)) << error;
  TrainState back;
  ASSERT_TRUE(load_checkpoint(back, path, error)) << error;
  EXPECT_TRUE(back.model.dims == st.model.dims);
  EXPECT_EQ(back.model.p, st.model.p);
  EXPECT_EQ(back.opt.m, st.opt.m);
  EXPECT_EQ(back.opt.v, st.opt.v);
  EXPECT_EQ(back.opt.step, 77u);
  EXPECT_EQ(back.epochsDone, 3);
  EXPECT_EQ(back.scale, 130.5f);

  // Cut short: refused with a message, not read as zeros.
  {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size() / 2));
  }
  EXPECT_FALSE(load_checkpoint(back, path, error));
  EXPECT_NE(error.find("shorter"), std::string::npos) << error;
  std::ofstream(path, std::ios::trunc) << "not a checkpoint";
  EXPECT_FALSE(load_checkpoint(back, path, error));
  std::remove(path.c_str());
}

TEST(TrainModel, FittedScaleRecoversTheScaleOfTheResults) {
  // Results drawn from a sigmoid of the score with scale 180: the fit finds it.
  std::mt19937_64 rng(1);
  std::vector<PackedPosition> data(200000);
  for (PackedPosition& p : data) {
    p = PackedPosition{};
    p.score = std::int16_t(int(rng() % 1201) - 600);
    const double q = 1.0 / (1.0 + std::exp(-p.score / 180.0));
    p.result = std::int8_t(std::uniform_real_distribution<double>(0, 1)(rng) < q ? 1 : -1);
  }
  EXPECT_NEAR(fit_scale(data), 180.0f, 12.0f);
}

// A model of the given transformer width, exported and read by the engine's
// loader, evaluates within a small tolerance of the float model on real
// positions, both with a fresh model and after its factoriser and layers moved
// away from their start.
static void check_export(int width) {
  Games::init_board_tables();
  Dims d;
  d.half = width;
  Model m(d);
  m.init(5);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<float> u(-0.02f, 0.02f);
  const Layout& L = m.layout;
  for (std::size_t i = 0; i < std::size_t(m.dims.virtuals) * m.dims.half; ++i)
    m.p[L.ftV + i] = u(rng);
  for (int j = 0; j < m.dims.half; ++j)
    m.p[L.ftB + j] = 0.3f + 5 * u(rng);
  m.clip_weights();

  std::vector<PackedPosition> positions;
  std::ifstream epd(std::string(VELMORA_TEST_DATA) + "/standard.epd");
  std::string line;
  while (std::getline(epd, line) && positions.size() < 300) {
    const std::string fen = line.substr(0, line.find(';'));
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    positions.push_back(pack(pos, 0, 0, 0));
  }
  ASSERT_GE(positions.size(), 100u);

  // A name of its own: the protocol tests export the engine's network to a
  // temporary file too, and ctest runs them side by side.
  const std::string file = ::testing::TempDir() + "velmora_model_export_" + std::to_string(::getpid()) + ".nnue";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    QuantStats stats;
    ASSERT_TRUE(write_network(m, "export test", out, stats));
    EXPECT_EQ(stats.clipped, 0u);
  }
  Agreement a;
  std::string error;
  ASSERT_TRUE(compare_with_engine(m, file, positions, a, error)) << error;
  // A narrower model fills only the first lanes of the file; the engine sees that.
  EXPECT_EQ(Eval::NNUE::featureTransformer->activeLanes, width);
  EXPECT_EQ(a.positions, positions.size());
  EXPECT_LT(a.meanDiff, 4.0) << "largest " << a.maxDiff << " at " << a.worstFen;
  EXPECT_LE(a.maxDiff, 25) << a.worstFen;

  // Quantisation-aware, the float model computes the engine's own function,
  // up to the engine's integer rounding of the last sums (half a unit on average).
  m.set_quantised(true);
  ASSERT_TRUE(compare_with_engine(m, file, positions, a, error)) << error;
  EXPECT_LT(a.meanDiff, 0.75) << "largest " << a.maxDiff << " at " << a.worstFen;
  EXPECT_LE(a.maxDiff, 2) << a.worstFen;
  std::remove(file.c_str());
}

TEST(TrainExport, EngineEvaluationMatchesTheFloatModel) {
  for (int width : {1024, 256}) {
    SCOPED_TRACE(testing::Message() << "transformer width " << width);
    check_export(width);
  }
}

// A network file read back into a model and written again gives the same bytes:
// every parameter survives the trip through floats, shared rows or not, and for a
// narrower width. Files that are not such a network are refused with the reason.
TEST(TrainExport, ANetworkFileReadBackIsWrittenAgainUnchanged) {
  auto exported = [](const Model& m) {
    std::ostringstream out;
    QuantStats stats;
    EXPECT_TRUE(write_network(m, "round trip", out, stats));
    return out.str();
  };
  for (int width : {1024, 256})
    for (bool shared : {true, false}) {
      SCOPED_TRACE(testing::Message() << "width " << width << (shared ? ", shared rows" : ", real rows"));
      Dims d;
      d.half = width;
      Model m(d);
      m.init(7, shared);
      std::mt19937_64 rng(11);
      std::uniform_real_distribution<float> u(-0.5f, 0.5f);
      for (std::size_t i = m.layout.ftB; i < m.layout.small; ++i)
        m.p[i] += 0.2f * u(rng);  // biases and stacks away from their start
      m.clip_weights();
      const std::string file = exported(m);

      Model back(d);
      std::istringstream in(file);
      std::string error;
      ASSERT_TRUE(read_network(in, back, error)) << error;
      EXPECT_EQ(back.real_rows_nonzero(), !shared);
      EXPECT_EQ(back.realRowsUsed, !shared);
      EXPECT_TRUE(exported(back) == file);
    }

  Model m(Dims{});
  m.init(3, true);
  const std::string file = exported(m);
  const std::size_t descriptionEnd = 12 + std::string("round trip").size();
  struct Case {
    const char* what;
    std::string bytes;
    int width;
    const char* message;
  };
  std::string wrongVersion = file, wrongStack = file;
  wrongVersion[0] ^= 1;
  // The last stack: its hash, 8 + 32 + 1 biases of 4 bytes, 8 x 2048 + 32 x 32 + 32 weight bytes.
  wrongStack[file.size() - (4 + 4 * 41 + 8 * 2048 + 32 * 32 + 32)] ^= 1;
  const Case cases[] = {
      {"wrong version", wrongVersion, 1024, "not a network file"},
      {"cut in the transformer", file.substr(0, descriptionEnd + 1000), 1024, "damaged"},
      {"damaged layer stack hash", wrongStack, 1024, "layer stack hash"},
      {"one byte short", file.substr(0, file.size() - 1), 1024, "too short"},
      {"a byte after the end", file + "x", 1024, "after its end"},
      {"lanes beyond the width", file, 256, "more than 256 lanes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dims d;
    d.half = c.width;
    Model into(d);
    std::istringstream in(c.bytes);
    std::string error;
    EXPECT_FALSE(read_network(in, into, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}
