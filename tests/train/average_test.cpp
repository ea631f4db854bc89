// Averaging checkpoints: the mean of the parameters, and refusals that name
// the file at fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "train/average.h"
#include "train_fixtures.h"

using namespace Torvane;
using namespace Torvane::Train;

namespace {

// A tiny checkpoint whose parameter i is base + step * i.
std::string write_checkpoint(const Torvane::Test::ScratchDir& dir, const std::string& name, float base, float step,
                             int epochs, const Dims& dims = Torvane::Test::tiny_dims()) {
  TrainState st(dims);
  for (std::size_t i = 0; i < st.model.p.size(); ++i)
    st.model.p[i] = base + step * float(i);
  // Nonzero moments in each input matter: their mean would be 1, so the zeros expected in the
  // averaged file show that they were reset, not averaged.
  st.opt.m.assign(st.model.p.size(), 1.0f);
  st.opt.v.assign(st.model.p.size(), 1.0f);
  st.epochsDone = epochs;
  st.scale = 140.0f;
  st.lambda = 0.85f;
  std::string error;
  const std::string path = dir / name;
  // EXPECT, not ASSERT, because a fatal gtest assertion returns without a value and so compiles
  // only in a void function.
  EXPECT_TRUE(save_checkpoint(st, path, true, error)) << error;
  return path;
}

}  // namespace

TEST(TrainAverage, CommandWritesTheMeanOfTheParameters) {
  Torvane::Test::ScratchDir dir;
  const std::string a = write_checkpoint(dir, "a.bin", 1.0f, 0.5f, 2);
  const std::string b = write_checkpoint(dir, "b.bin", -2.0f, 0.25f, 3);
  const std::string c = write_checkpoint(dir, "c.bin", 4.0f, -1.0f, 1);
  // The longest run sits in the middle, with epochs 2, 3, 1, so taking the count from the first or
  // last input would fail below.
  ASSERT_EQ(run_average({"--out", dir / "soup.bin", a, b, c}), 0);

  TrainState soup;
  std::string error;
  ASSERT_TRUE(load_checkpoint(soup, dir / "soup.bin", error)) << error;
  // The loop below is bounded by the loaded model's own size, so an empty or smaller result would
  // pass it without this shape check.
  ASSERT_TRUE(soup.model.dims == Torvane::Test::tiny_dims());
  // The bases sum to 1 - 2 + 4 = 3 and the steps to 0.5 + 0.25 - 1 = -0.25. Parameter 4 is 3, -1
  // and 0 in the inputs, mean 2/3.
  for (std::size_t i = 0; i < soup.model.p.size(); ++i)
    ASSERT_NEAR(soup.model.p[i], (3.0 - 0.25 * double(i)) / 3.0, 1e-5) << "parameter " << i;
  EXPECT_EQ(soup.epochsDone, 3) << "the longest run's epochs";
  EXPECT_EQ(soup.scale, 140.0f);
  EXPECT_EQ(soup.lambda, 0.85f);
  // No optimiser state is carried over: it belongs to no single run.
  EXPECT_TRUE(std::all_of(soup.opt.m.begin(), soup.opt.m.end(), [](float x) { return x == 0.0f; }));
}

TEST(TrainAverage, RefusesBadInputsWithAReason) {
  Torvane::Test::ScratchDir dir;
  const std::string a = write_checkpoint(dir, "a.bin", 1.0f, 0.5f, 2);
  Dims wider = Torvane::Test::tiny_dims();
  wider.half += 2;
  const std::string other = write_checkpoint(dir, "wide.bin", 1.0f, 0.5f, 2, wider);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads it.
  std::ofstream(dir / "junk.bin") << "not a checkpoint";

  // Listing a twice satisfies the two-input minimum, so those rows reach the error they are meant
  // for.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--out", dir / "o.bin", a}, "at least two"},
      {{a, a}, "--out is required"},
      {{"--out"}, "--out needs a value"},
      {{"--out", dir / "o.bin", "--lr", "1", a, a}, "unknown argument --lr"},
      {{"--out", dir / "o.bin", a, other}, "wide.bin: the network has another shape"},
      {{"--out", dir / "o.bin", a, dir / "missing.bin"}, "cannot open " + dir / "missing.bin"},
      {{"--out", dir / "o.bin", a, dir / "junk.bin"}, "junk.bin: not a checkpoint"},
      {{"--out", dir / "no-such-dir/o.bin", a, a}, "cannot write"},
  };
  for (const auto& c : cases) {
    // gtest allows one stderr capture at a time, so each pass must collect it before the next
    // begins; a fatal assertion in between would leave it open.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_average(c.args), 1) << c.message;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(dir / "o.bin").good()) << "nothing written on failure: " << c.message;
  }
}
