#pragma once

// Shared set-up of the evaluation tests: start-up tables and private hash tables,
// so that no test sees another's slots.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/trace.h"
#include "test_board.h"

namespace Torvane::Test {

inline void init_eval_tables() {
  static const bool done = [] {
    PSQT::init();
    Bitboards::init();
    Position::init();
    Bitbases::init();
    Endgames::init();
    return true;
  }();
  (void)done;
}

constexpr Score S(int mg, int eg) { return make_score(mg, eg); }

class EvalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_eval_tables(); }
};

inline ::testing::Environment* const evalEnvironment =
    ::testing::AddGlobalTestEnvironment(new EvalEnvironment);

// Fresh material and pawn tables with a chosen best value.
struct Tables {
  explicit Tables(Value bestValue = ValueZero)
      : material(std::make_unique<Material::Table>()),
        pawns(std::make_unique<Pawns::Table>()),
        ctx{*material, *pawns, bestValue} {}

  std::unique_ptr<Material::Table> material;
  std::unique_ptr<Pawns::Table> pawns;
  Eval::Context ctx;
};

// A copy of the trace scores of one traced evaluation.
struct TraceScores {
  Score s[Eval::Trace::TermNB][ColorNB];
  Value value;

  Score operator()(int term, Color c) const { return s[term][c]; }
};

inline TraceScores traced(const Position& pos, Tables& t) {
  TraceScores r;
  r.value = Eval::Trace::classical_traced(pos, t.ctx);
  for (int i = 0; i < Eval::Trace::TermNB; ++i)
    for (int c = 0; c < ColorNB; ++c) r.s[i][c] = Eval::Trace::scores[i][c];
  return r;
}

inline TraceScores traced(const Position& pos, Value bestValue = ValueZero) {
  Tables t(bestValue);
  return traced(pos, t);
}

struct ScoreText {
  Score s;
};
inline std::ostream& operator<<(std::ostream& os, ScoreText t) {
  return os << "S(" << mg_value(t.s) << ", " << eg_value(t.s) << ")";
}

// Compares two Scores and prints both halves on failure.
inline ::testing::AssertionResult same_score(Score actual, Score expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << ScoreText{actual} << ", expected "
                                       << ScoreText{expected};
}

}  // namespace Torvane::Test
