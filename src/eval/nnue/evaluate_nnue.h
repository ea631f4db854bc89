#pragma once

// The network evaluation: loading and exporting the parameter file, the check
// made before every search, the evaluation itself and its part of the "eval"
// trace.
//
// Typical use (the command layer turns the results into text):
//   Eval::NNUE::init(use, file, dir);        // start-up, and the "Use NNUE" / "EvalFile" handlers
//   Eval::NNUE::verify(file);                // start of every search and before "eval"
//   Value v = Eval::NNUE::evaluate(pos, true);  // from Eval::evaluate while Eval::useNNUE
//   Eval::NNUE::save_eval(name, &written);   // "export_net [name]"
//
// For the "eval" command, Eval::trace calls Eval::NNUE::trace(pos) when the
// network is on and puts the returned text (network board, blank line, bucket
// table; it ends with a newline) between its classical table and its summary
// lines. The position must have a state without predecessor (a fresh copy set
// from the FEN); trace alters the board temporarily and restores it.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "board/types.h"

namespace Torvane {
class Position;
}

namespace Torvane::Eval {

// Name of the network file loaded successfully; empty until one loads, and
// emptied again by every load attempt until it succeeds.
extern std::string currentEvalFileName;

}  // namespace Torvane::Eval

namespace Torvane::Eval::NNUE {

// "velmora-<first 12 hex digits of the SHA-256 of the embedded network>.nnue",
// fixed at build time; the default of the "EvalFile" option.
extern const char* const DefaultEvalFile;
// The missing-network error's line on where the default network is.
std::string default_net_hint();

// Name passed to the last load attempt, and the description of the last header read.
extern std::string fileName;
extern std::string netDescription;

// Loads the network if needed, from the values of the options "Use NNUE" and
// "EvalFile": sets Eval::useNNUE, and when it is on looks for evalFile (empty =
// DefaultEvalFile) in the embedded data, the current directory and
// binaryDirectory, in that order. Prints nothing.
void init(bool useNNUE, const std::string& evalFile, const std::string& binaryDirectory);

// The file an "EvalFile" value names: the default network's when it is empty.
std::string eval_file_or_default(const std::string& evalFile);

// Which evaluator a search would use: the classical one, the network loaded from
// the file "EvalFile" names, or none, because that file is not the one loaded
// (the engine must then not search).
enum class Evaluator { Classical, Network, Missing };
Evaluator verify(const std::string& evalFile);

// Network score of pos, side to move's point of view, in internal units. With
// `adjusted` the material-like and positional parts get the search's blend.
// Brings the current state's accumulators up to date.
Value evaluate(const Position& pos, bool adjusted = false);

// Re-creates the parameters (zeroed), records `name` in fileName and reads the
// file from `stream`. Eval::currentEvalFileName is left empty; the caller sets it
// on success.
bool load_eval(const std::string& name, std::istream& stream);

// "export_net": writes the loaded network to `name`, or without a name to the
// default file name when the default network is loaded (a network from a file
// needs a name). Only a network that loaded successfully is exported; written
// gets the file name tried.
enum class ExportResult { Saved, Failed, NeedsName };
ExportResult save_eval(const std::optional<std::string>& name, std::string* written = nullptr);

// Whole file in either direction. read_parameters fills the current parameter
// blocks and fails on any mismatch, short read or trailing byte.
bool read_header(std::istream& stream, std::uint32_t* hashValue, std::string* description);
bool write_header(std::ostream& stream, std::uint32_t hashValue, const std::string& description);
bool read_parameters(std::istream& stream);
bool write_parameters(std::ostream& stream);

// Network part of the "eval" text (see the comment at the top).
std::string trace(Position& pos);

// Per-bucket outputs for the trace: psqt[b] and positional[b] divided by 16, side
// to move's point of view, and the bucket evaluate uses.
struct NnueEvalTrace {
  Value psqt[8];
  Value positional[8];
  int correctBucket;
};
NnueEvalTrace trace_evaluate(const Position& pos);

// Sign ('-', '+', or ' ' for 0) and "%6.2f" of |v| / 208 (7 characters for
// values below 1000 pawns).
std::string format_cp_aligned_dot(Value v);
// The network board's 5-character form of a value difference.
std::string format_cp_compact(Value v);

}  // namespace Torvane::Eval::NNUE
