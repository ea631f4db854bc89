#pragma once

// The engine's network file, written from the float model and read back into
// one: the factoriser folded into the real rows and every parameter rounded to
// the engine's fixed point on the way out, the factoriser recovered on the way in.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "train/model.h"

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

}  // namespace Torvane::Train
