#include "frontend/notation.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"

namespace Torvane::UCI {

namespace {

// Scores in internal units per centipawn: an endgame pawn is 208 units.
constexpr int UnitsPerPawn = PawnValueEg;

}  // namespace

std::string value(Value v, Value p) {
  if (std::abs(v) < ValueMateInMaxPly) {
    // Small swings between iterations are smoothed; large or winning scores are shown as they are.
    const int x = (std::abs(v) >= ValueDecisive || std::abs(v - p) >= UnitsPerPawn) ? v : (v + p) / 2;
    return "cp " + std::to_string(x * 100 / UnitsPerPawn);
  }
  return "mate " + std::to_string(v > 0 ? (ValueMate + 1 - v) / 2 : (-ValueMate - v) / 2);
}

int win_rate_model(Value v, int ply) {
  // The model is fitted to game ply / 64, capped at ply 240.
  const double m = std::min(ply, 240) / 64.0;

  constexpr double as[] = {-3.68389304, 30.07065921, -60.52878723, 149.53378557};
  constexpr double bs[] = {-2.0181857, 15.85685038, -29.83452023, 47.59078827};
  const double a = (((as[0] * m + as[1]) * m + as[2]) * m) + as[3];
  const double b = (((bs[0] * m + bs[1]) * m + bs[2]) * m) + bs[3];

  const double x = std::clamp(double(v * 100) / UnitsPerPawn, -2000.0, 2000.0);

  return int(0.5 + 1000 / (1 + std::exp((a - x) / b)));
}

std::string wdl(Value v, int ply) {
  const int w = win_rate_model(v, ply);
  const int l = win_rate_model(-v, ply);
  const int d = 1000 - w - l;
  return " wdl " + std::to_string(w) + " " + std::to_string(d) + " " + std::to_string(l);
}

std::string square(Square s) { return std::string{char('a' + file_of(s)), char('1' + rank_of(s))}; }

std::string move(Move m, bool chess960) { return move_text(m, chess960); }

Move to_move(const Position& pos, std::string& str) {
  if (str.length() == 5) str[4] = char(std::tolower((unsigned char)str[4]));
  return parse_move(pos, str);
}

}  // namespace Torvane::UCI
