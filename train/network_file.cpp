/*
 * Converts between the trainer's float parameters and the fixed-point network file, in both
 * directions. Writing folds the factoriser into the real rows of a copy, then sends each number
 * through a Writer that scales, rounds and clips it. Reading loads the whole file into integer
 * arrays through a Reader, checks them, and only then overwrites the model. The field order is the
 * contract between the two functions: header, description, transformer biases, rows and PSQT, then
 * per stack b1, w1, b2, w2, b3, w3. A change to order, scale or padding in one has to be mirrored
 * in the other.
 */
#include "train/network_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <ostream>
#include <type_traits>
#include <vector>

#include "eval/nnue/nnue_architecture.h"

namespace Torvane::Train {

namespace NN = Eval::NNUE;

namespace {

// Emits integers byte by byte, low byte first, so the file does not depend on the host's byte
// order.
class Writer {
 public:
  Writer(std::ostream& o, QuantStats& s) : out(o), stats(s) {}

  void u32(std::uint32_t v) {
    const unsigned char b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
  }
  // Rounds x to the nearest integer of the given range, counting clipped values.
  template <typename T>
  void value(double x) {
    // Limits are held in double because a float cannot represent the largest 32-bit integer
    // exactly.
    const double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
    double r = std::nearbyint(x);
    // Padding zeros pass through here as well, so total counts numbers written, not just the
    // model's own parameters.
    ++stats.total;
    if (r < lo || r > hi) {
      ++stats.clipped;
      // A hidden weight of 2.0 scales to 128, which int8 cannot hold: it is written as 127 and
      // counted as clipped.
      r = std::clamp(r, lo, hi);
    }
    const std::int64_t v = std::int64_t(r);
    unsigned char b[sizeof(T)];
    // Going through an unsigned 64-bit value keeps the two's complement bits, so -2 as int16
    // becomes the bytes FE FF.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      b[i] = std::uint8_t(std::uint64_t(v) >> (8 * i));
    out.write(reinterpret_cast<const char*>(b), sizeof(T));
  }

 private:
  std::ostream& out;
  QuantStats& stats;
};

// Counterpart of Writer. A failed read leaves the stream failed and later values come back as 0,
// so callers may read a whole block and test ok() once afterwards.
class Reader {
 public:
  explicit Reader(std::istream& i) : in(i) {}
  template <typename T>
  T value() {
    unsigned char b[sizeof(T)] = {};
    in.read(reinterpret_cast<char*>(b), sizeof(T));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      v |= std::uint64_t(b[i]) << (8 * i);
    // The signed step reinterprets the low bytes as a signed number of T's size; for an unsigned T
    // the bits come back unchanged.
    return T(std::make_signed_t<T>(v));
  }
  template <typename T>
  void values(std::vector<T>& out, std::size_t n) {
    out.resize(n);
    for (T& x : out)
      x = value<T>();
  }
  bool ok() const { return bool(in); }

 private:
  std::istream& in;
};

}  // namespace

// The caller picks the width by constructing m with the wanted dims. Every check comes before the
// first write to m, so a rejected file leaves its parameters as they were.
bool read_network(std::istream& in, Model& m, std::string& error) {
  const Dims& d = m.dims;
  Dims full = d;
  full.half = Dims{}.half;
  if (!(full == Dims{})) {
    error = "only the engine's network shape can be read";
    return false;
  }
  const std::size_t fileHalf = std::size_t(full.half), half = std::size_t(d.half);
  const std::size_t inputs = std::size_t(d.inputs), virtuals = std::size_t(d.virtuals);
  Reader r(in);
  // The operands of || run left to right, which is what makes the version the first word read and
  // the hash the second.
  if (r.value<std::uint32_t>() != NN::FileVersion || r.value<std::uint32_t>() != NN::NetworkHash || !r.ok()) {
    error = "not a network file of this engine (version or network hash)";
    return false;
  }
  const std::uint32_t descriptionLength = r.value<std::uint32_t>();
  // The description is skipped unread. A length that runs past the end of the file makes the next
  // read fail, which the transformer hash test then reports.
  in.ignore(std::streamsize(descriptionLength));
  if (r.value<std::uint32_t>() != NN::TransformerHash || !r.ok()) {
    error = "the network file is damaged (transformer hash)";
    return false;
  }
  std::vector<std::int16_t> biases, rows;
  std::vector<std::int32_t> psqt;
  r.values(biases, fileHalf);
  r.values(rows, inputs * fileHalf);
  r.values(psqt, inputs * std::size_t(d.buckets));
  struct Stack {
    std::vector<std::int32_t> b1, b2;
    std::vector<std::int8_t> w1, w2, w3;
    std::int32_t b3 = 0;
  };
  std::vector<Stack> stacks(std::size_t(d.buckets));
  for (Stack& s : stacks) {
    if (r.value<std::uint32_t>() != NN::LayerStackHash || !r.ok()) {
      error = "the network file is damaged (layer stack hash)";
      return false;
    }
    r.values(s.b1, std::size_t(d.l1));
    r.values(s.w1, std::size_t(d.l1) * 2 * fileHalf);
    r.values(s.b2, std::size_t(d.l2));
    r.values(s.w2, std::size_t(d.l2) * NN::L2Inputs);
    s.b3 = r.value<std::int32_t>();
    r.values(s.w3, std::size_t(d.l2));
  }
  // ok() catches a file that is too short; peek() then demands that nothing follows the last
  // weight.
  if (!r.ok() || in.peek() != std::char_traits<char>::eof()) {
    error = "the network file is damaged (too short, or bytes after its end)";
    return false;
  }

  // Lanes the model does not have must be unused in the file.
  auto liveBeyond = [&](auto get, std::size_t count) {
    // With a model of 512 lanes this looks at lanes 512 to 1023 of each row. At full width the
    // inner loop is empty and nothing counts as live.
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t j = half; j < fileHalf; ++j)
        if (get(i, j)) return true;
    return false;
  };
  bool wider = liveBeyond([&](std::size_t, std::size_t j) { return biases[j] != 0; }, 1) ||
               liveBeyond([&](std::size_t f, std::size_t j) { return rows[f * fileHalf + j] != 0; }, inputs);
  // Each output's weights hold two blocks of fileHalf columns, one per perspective, so an extra
  // lane has to be zero in both.
  for (const Stack& s : stacks)
    wider = wider || liveBeyond([&](std::size_t o, std::size_t j) {
              return s.w1[o * 2 * fileHalf + j] != 0 || s.w1[o * 2 * fileHalf + fileHalf + j] != 0;
            }, std::size_t(d.l1));
  if (wider) {
    error = "the network uses more than " + std::to_string(half) + " lanes of its transformer";
    return false;
  }

  const std::size_t buckets = std::size_t(d.buckets);
  bool shared = true;
  // Rows below virtuals serve as the reference and each later row is compared with the one it
  // would share: with 704 virtual rows, row 1500 is checked against row 92. A single difference in
  // weights or PSQT values sends everything to the real rows.
  for (std::size_t f = virtuals; f < inputs && shared; ++f) {
    const std::size_t v = f % virtuals;
    shared = std::equal(&rows[f * fileHalf], &rows[f * fileHalf] + half, &rows[v * fileHalf]) &&
             std::equal(&psqt[f * buckets], &psqt[f * buckets] + buckets, &psqt[v * buckets]);
  }

  const Layout& L = m.layout;
  float* P = m.p.data();
  // Clearing everything first leaves the set of rows not chosen below at zero, so real and virtual
  // rows cannot both contribute.
  std::fill(m.p.begin(), m.p.end(), 0.0f);
  for (std::size_t j = 0; j < half; ++j)
    P[L.ftB + j] = float(biases[j]) / ActivationQuant;
  const std::size_t rowCount = shared ? virtuals : inputs;
  const std::size_t rowAt = shared ? L.ftV : L.ftW, psqtAt = shared ? L.psqV : L.psqW;
  for (std::size_t f = 0; f < rowCount; ++f) {
    for (std::size_t j = 0; j < half; ++j)
      P[rowAt + f * half + j] = float(rows[f * fileHalf + j]) / ActivationQuant;
    for (std::size_t k = 0; k < buckets; ++k)
      P[psqtAt + f * buckets + k] = float(psqt[f * buckets + k]) / OutputQuant;
  }
  const double roundingBias = HiddenWeightQuant / 2;  // see write_network
  for (std::size_t b = 0; b < buckets; ++b) {
    const Stack& s = stacks[b];
    float* S = P + L.stack(int(b));
    for (int o = 0; o < d.l1; ++o) {
      // Takes off the half step that write_network adds: a stored 8160 gives (8160 - 32) / 8128 =
      // 1.0. Without this, each read and write cycle would raise the bias by 32.
      S[L.b1 + o] = float((s.b1[o] - roundingBias) / HiddenBiasQuant);
      // The file's columns are spaced by fileHalf and the model's by half, so the second
      // perspective starts at a different offset in each.
      for (std::size_t side = 0; side < 2; ++side)
        for (std::size_t j = 0; j < half; ++j)
          S[L.w1 + std::size_t(o) * 2 * half + side * half + j] =
              float(s.w1[std::size_t(o) * 2 * fileHalf + side * fileHalf + j]) / HiddenWeightQuant;
    }
    for (int o = 0; o < d.l2; ++o) {
      S[L.b2 + o] = float((s.b2[o] - roundingBias) / HiddenBiasQuant);
      // File rows are L2Inputs wide, and only their first l1 entries have a place in the model.
      for (int i = 0; i < d.l1; ++i)
        S[L.w2 + std::size_t(o) * d.l1 + i] = float(s.w2[std::size_t(o) * NN::L2Inputs + i]) / HiddenWeightQuant;
      S[L.w3 + o] = float(s.w3[o]) / OutputWeightQuant;
    }
    S[L.b3] = float(s.b3) / OutputQuant;
  }
  // Lets the forward pass skip the real rows when they were left at zero. The rounded copy in
  // m.snapped is not refreshed here, so a quantised model needs snap_small() afterwards.
  m.realRowsUsed = !shared;
  return true;
}

// Adds to the counts already in stats without resetting them. An unsupported shape is refused
// before any byte is written.
bool write_network(const Model& source, const std::string& description, std::ostream& out, QuantStats& stats) {
  const Dims& d = source.dims;
  // A narrower transformer is written into the file's full width with its
  // missing lanes zero: their sums stay zero, so they add nothing to the first
  // layer, and the engine leaves them out.
  Dims full = d;
  full.half = Dims{}.half;
  if (!(full == Dims{}) || d.half > full.half || d.half <= 0) {
    std::cerr << "only the engine's network shape can be exported\n";
    return false;
  }
  // Folding zeroes the virtual rows, so it is done on a copy and the source can go on training
  // with its factoriser intact.
  Model m = source;
  m.fold_factoriser();
  const Layout& L = m.layout;
  const float* P = m.p.data();
  const int fileHalf = full.half;
  Writer w(out, stats);

  w.u32(NN::FileVersion);
  w.u32(NN::NetworkHash);
  // The length precedes the text because the description has no terminator; read_network uses it
  // to find the transformer hash.
  w.u32(std::uint32_t(description.size()));
  out.write(description.data(), std::streamsize(description.size()));

  w.u32(NN::TransformerHash);
  // The lane test also guards the index: past d.half, P would yield values belonging to the next
  // tensor or row.
  for (int j = 0; j < fileHalf; ++j)
    w.value<std::int16_t>(j < d.half ? ActivationQuant * P[L.ftB + j] : 0.0);
  for (std::size_t f = 0; f < std::size_t(d.inputs); ++f)
    for (int j = 0; j < fileHalf; ++j)
      w.value<std::int16_t>(j < d.half ? ActivationQuant * P[L.ftW + f * std::size_t(d.half) + std::size_t(j)] : 0.0);
  for (std::size_t i = 0; i < std::size_t(d.inputs) * d.buckets; ++i)
    w.value<std::int32_t>(OutputQuant * P[L.psqW + i]);

  // The engine's clipped ReLU shifts right, rounding down; half a step more in
  // the bias makes it round to nearest, as the float model's clamp does not lose.
  const double roundingBias = HiddenWeightQuant / 2;
  for (int b = 0; b < d.buckets; ++b) {
    const float* S = P + L.stack(b);
    w.u32(NN::LayerStackHash);
    // Activations times weights carry the scale 127 x 64 = 8128, so a bias of 1.0 is stored as
    // 8128 + 32 = 8160. The 32 turns the shift's rounding: a sum of 100 gives 1 when shifted by 6,
    // but 132 gives 2, the nearest to 100 / 64.
    for (int o = 0; o < d.l1; ++o)
      w.value<std::int32_t>(double(HiddenBiasQuant) * S[L.b1 + o] + roundingBias);
    // Inputs: the side to move's lanes, then the other side's, each fileHalf wide.
    for (int o = 0; o < d.l1; ++o)
      for (int i = 0; i < 2 * fileHalf; ++i) {
        // For a 512-lane model, file column 1500 is side 1, lane 476, and comes from model column
        // 512 + 476 = 988.
        const int side = i / fileHalf, lane = i % fileHalf;
        w.value<std::int8_t>(lane < d.half ? HiddenWeightQuant * S[L.w1 + std::size_t(o) * 2 * d.half +
                                                                   std::size_t(side * d.half + lane)]
                                           : 0.0);
      }
    for (int o = 0; o < d.l2; ++o)
      w.value<std::int32_t>(double(HiddenBiasQuant) * S[L.b2 + o] + roundingBias);
    // The engine's second layer takes 32 inputs, of which only the first 8 are fed.
    for (int o = 0; o < d.l2; ++o)
      for (int i = 0; i < NN::L2Inputs; ++i)
        w.value<std::int8_t>(i < d.l1 ? HiddenWeightQuant * S[L.w2 + std::size_t(o) * d.l1 + i] : 0.0);
    w.value<std::int32_t>(OutputQuant * S[L.b3]);
    for (int o = 0; o < d.l2; ++o)
      w.value<std::int8_t>(OutputWeightQuant * S[L.w3 + o]);
  }
  // Stream errors stick, so this one test covers the writes made above.
  return bool(out);
}

}  // namespace Torvane::Train
