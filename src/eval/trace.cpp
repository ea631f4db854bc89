/*
 * Turns the evaluation of one position into a text report. trace() runs the traced classical
 * evaluation, which leaves its terms in the global `scores`, and classical_table() then prints
 * whatever that array holds, so the two must stay in this order. Network output is added only when
 * useNNUE is set. `scores` has room for one evaluation at a time.
 */
#include "eval/trace.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "board/position.h"
#include "eval/material.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/pawns.h"

namespace Torvane::Eval {

namespace Trace {

Score scores[TermNB][ColorNB];

void clear() { std::memset(scores, 0, sizeof(scores)); }

void add(int term, Color c, Score s) { scores[term][c] = s; }

// With the default for black, the White-minus-Black column shows the `white` argument unchanged.
void add(int term, Score white, Score black) {
  scores[term][WHITE] = white;
  scores[term][BLACK] = black;
}

namespace {

// Middlegame values are divided by the endgame pawn too, so both columns share one unit: 104
// prints as 0.50 when PawnValueEg is 208.
double to_pawns(Value v) { return double(v) / PawnValueEg; }

// setw applies to the next output only and has to be repeated, while the precision set by
// classical_table() persists.
std::ostream& operator<<(std::ostream& os, Score s) {
  os << std::setw(5) << to_pawns(mg_value(s)) << " " << std::setw(5) << to_pawns(eg_value(s));
  return os;
}

// Four terms show dashes in the colour columns and only their difference in the last one.
void row(std::ostream& os, const char* label, int t) {
  os << label;
  if (t == Material || t == Imbalance || t == Winnable || t == Total)
    os << " ----  ----" << " | " << " ----  ----";
  else
    os << scores[t][WHITE] << " | " << scores[t][BLACK];
  os << " | " << scores[t][WHITE] - scores[t][BLACK] << " |\n";
}

}  // namespace

std::string classical_table() {
  static const char* const Separator = "+------------+-------------+-------------+-------------+\n";

  std::stringstream ss;
  ss << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2);
  ss << " Contributing terms for the classical eval:\n"
     << Separator
     << "|    Term    |    White    |    Black    |    Total    |\n"
     << "|            |   MG    EG  |   MG    EG  |   MG    EG  |\n"
     << Separator;
  row(ss, "|   Material | ", Material);
  row(ss, "|  Imbalance | ", Imbalance);
  row(ss, "|      Pawns | ", PAWN);
  row(ss, "|    Knights | ", KNIGHT);
  row(ss, "|    Bishops | ", BISHOP);
  row(ss, "|      Rooks | ", ROOK);
  row(ss, "|     Queens | ", QUEEN);
  row(ss, "|   Mobility | ", Mobility);
  row(ss, "|King safety | ", KING);
  row(ss, "|    Threats | ", Threat);
  row(ss, "|     Passed | ", Passed);
  row(ss, "|      Space | ", Space);
  row(ss, "|   Winnable | ", Winnable);
  ss << Separator;
  row(ss, "|      Total | ", Total);
  ss << Separator;
  return ss.str();
}

}  // namespace Trace

std::string trace(Position& pos) {
  if (pos.checkers()) return "Final evaluation: none (in check)";

  // The trace keeps its own tables and best value: it must neither disturb nor
  // depend on what a searching thread has cached.
  Material::Table materialTable;
  Pawns::Table pawnsTable;
  const Context ctx{materialTable, pawnsTable, ValueZero};

  const Color us = pos.side_to_move();
  Value v = Trace::classical_traced(pos, ctx);
  // Values come from the side to move's point of view; with Black to move, +104 becomes -104 and
  // prints as -0.50.
  v = us == WHITE ? v : -v;

  std::stringstream ss;
  ss << Trace::classical_table();

  if (useNNUE) ss << "\n" << NNUE::trace(pos) << "\n";

  // showpos affects only the lines below, since the table was formatted in a stream of its own.
  ss << std::showpoint << std::showpos << std::fixed << std::setprecision(2);
  ss << "\nClassical evaluation   " << double(v) / PawnValueEg << " (white side)\n";

  if (useNNUE) {
    Value n = NNUE::evaluate(pos, false);
    n = us == WHITE ? n : -n;
    ss << "NNUE evaluation        " << double(n) / PawnValueEg << " (white side)\n";
  }

  Value final = evaluate(pos, ctx);
  final = us == WHITE ? final : -final;
  ss << "Final evaluation       " << double(final) / PawnValueEg << " (white side)";
  if (useNNUE) ss << " [with scaled NNUE, hybrid, ...]";
  ss << "\n";

  return ss.str();
}

}  // namespace Torvane::Eval
