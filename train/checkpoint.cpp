/*
 * Writes and reads training state as a fixed header followed by raw float arrays: the parameters,
 * then optionally the two optimiser moments. The header carries the shape and the float count, so
 * loading can check one against the other before it allocates the model. Saving goes through a
 * file replacement, and loading reports failure with the file's name in the message.
 */
#include "train/checkpoint.h"
#include "train/replace_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Torvane::Train {

namespace {

constexpr char CheckpointMagic[4] = {'V', 'M', 'C', 'K'};
constexpr std::uint32_t CheckpointVersion = 1;

// Stored byte for byte, so field order, types and padding are the file format. With the usual
// alignment, step starts at byte 40 and the whole header takes 64; a changed layout needs a new
// version number.
struct CheckpointHeader {
  char magic[4];
  std::uint32_t version;
  std::int32_t dims[6];
  std::int32_t epochsDone;
  std::int32_t withOptimizer;
  std::uint64_t step;
  float scale, lambda;
  std::uint64_t floats;
};

}  // namespace

bool save_checkpoint(const TrainState& st, const std::string& path, bool withOptimizer, std::string& error) {
  const Dims& d = st.model.dims;
  CheckpointHeader h{};
  std::memcpy(h.magic, CheckpointMagic, 4);
  h.version = CheckpointVersion;
  const std::int32_t dims[6] = {d.inputs, d.virtuals, d.half, d.buckets, d.l1, d.l2};
  std::memcpy(h.dims, dims, sizeof dims);
  h.epochsDone = st.epochsDone;
  h.withOptimizer = withOptimizer;
  // The step is stored even when the moments are left out, so a caller that wants a fresh
  // optimiser must reset it first.
  h.step = st.opt.step;
  h.scale = st.scale;
  h.lambda = st.lambda;
  h.floats = st.model.p.size();
  // The old checkpoint stays until the new one is complete.
  return replace_file(path, std::ios::binary, [&](std::ofstream& out) {
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    auto put = [&](const std::vector<float>& v) {
      out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    };
    put(st.model.p);
    if (withOptimizer) {
      // Both moments must be as long as the parameters, because loading reads the header's one
      // count for all three arrays.
      put(st.opt.m);
      put(st.opt.v);
    }
  }, error);
}

bool load_checkpoint(TrainState& st, const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  CheckpointHeader h{};
  in.read(reinterpret_cast<char*>(&h), sizeof h);
  if (!in || std::memcmp(h.magic, CheckpointMagic, 4) != 0 || h.version != CheckpointVersion) {
    error = path + ": not a checkpoint of this trainer";
    return false;
  }
  Dims d;
  d.inputs = h.dims[0], d.virtuals = h.dims[1], d.half = h.dims[2], d.buckets = h.dims[3], d.l1 = h.dims[4],
  d.l2 = h.dims[5];
  if (d.inputs <= 0 || d.virtuals <= 0 || d.half <= 0 || d.buckets <= 0 || d.l1 <= 0 || d.l2 <= 0 ||
      Layout(d).total != h.floats) {
    error = path + ": damaged header";
    return false;
  }
  // From here on the caller's state is overwritten, so a short file leaves it partly loaded.
  st.model = Model(d);
  st.epochsDone = h.epochsDone;
  st.opt.step = h.step;
  st.scale = h.scale;
  st.lambda = h.lambda;
  auto get = [&](std::vector<float>& v) {
    v.assign(h.floats, 0.0f);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
  };
  get(st.model.p);
  if (h.withOptimizer) {
    get(st.opt.m);
    get(st.opt.v);
  } else {
    // Without stored moments they still get full length, as zeros.
    st.opt.m.assign(h.floats, 0.0f);
    st.opt.v.assign(h.floats, 0.0f);
  }
  // One check covers all the arrays: after a short read the stream stays failed and later reads do
  // nothing.
  if (!in) {
    error = path + ": file is shorter than its header says";
    return false;
  }
  return true;
}

}  // namespace Torvane::Train
