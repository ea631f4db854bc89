#pragma once

// From a trained float model to the engine's network file: the factoriser
// folded into the real rows, every parameter rounded to the engine's fixed
// point, and a check of the written file through the engine's own loader and
// evaluation.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "train/model.h"
#include "train/packed.h"

namespace Torvane::Train {

struct QuantStats {
  std::uint64_t clipped = 0;  // parameters that did not fit their integer type
  std::uint64_t total = 0;
};

// Writes the model (folded on a copy) in the engine's file layout.
bool write_network(const Model& m, const std::string& description, std::ostream& out, QuantStats& stats);

// The inverse of write_network: reads an engine network file into m (whose
// width may be narrower than the file's, when the lanes beyond are unused), so
// that training can go on from a network whose data is gone. Rows that every
// king bucket repeats go to the factoriser, with the real rows zero, as if the
// shared rows alone had been trained; otherwise to the real rows. Exporting m
// again writes the same parameters. False, with error set, on a file that is
// not such a network.
bool read_network(std::istream& in, Model& m, std::string& error);

struct Agreement {
  std::size_t positions = 0;
  double meanDiff = 0;  // mean |engine - float| in internal units
  int maxDiff = 0;
  std::string worstFen;
  // Mean loss of the engine's integer evaluation against the positions' targets
  // (with the scale and lambda given), to set beside the float model's: what
  // the quantisation costs.
  double engineLoss = 0;
};

// Loads the file with the engine's loader (it becomes the engine's current
// network) and compares Eval::NNUE::evaluate with the float model on the
// positions. False, with error set, when the engine rejects the file.
bool compare_with_engine(const Model& m, const std::string& file, const std::vector<PackedPosition>& positions,
                         Agreement& result, std::string& error, float scale = 1.0f, float lambda = 1.0f);

// "velmora-train export ..."; exit code.
int run_export(const std::vector<std::string>& args);

}  // namespace Torvane::Train
