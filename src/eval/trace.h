#pragma once

// Per-term record of one classical evaluation, filled by its tracing variant and
// printed by the "eval" command.

#include <string>

#include "board/types.h"
#include "eval/evaluate.h"

namespace Torvane::Eval::Trace {

enum Tracing { NoTrace, DoTrace };

// Rows 1-6 are the piece-type numbers (pawns .. king safety).
enum Term : int {
  Material = 8,
  Imbalance,
  Mobility,
  Threat,
  Passed,
  Space,
  Winnable,
  Total,
  TermNB
};

extern Score scores[TermNB][ColorNB];

void clear();
void add(int term, Color c, Score s);
void add(int term, Score white, Score black = ScoreZero);

// The classical evaluation with every term recorded in `scores` (cleared first).
// Side to move's point of view; the same value as Eval::classical.
Value classical_traced(const Position& pos, const Context& ctx);

// The classical table of the "eval" text, from the current `scores`.
std::string classical_table();

}  // namespace Torvane::Eval::Trace
