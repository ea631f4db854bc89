#pragma once

// Static evaluation entry point: the network or the classical evaluation, chosen
// globally by Eval::useNNUE.

#include <string>

#include "board/types.h"

namespace Torvane {

class Position;

namespace Material {
class Table;
}
namespace Pawns {
class Table;
}

namespace Eval {

// True while positions are scored by the network; written only while no search runs.
extern bool useNNUE;

// What one evaluation reads besides the position: the material and pawn tables
// and the best value of the last root search (which widens the early exits).
// The search uses its thread's own; the trace and tests bring their own.
struct Context {
  Material::Table& material;
  Pawns::Table& pawns;
  Value bestValue;
};

// Side to move's point of view, always within [-31509, 31509]. The search brings
// its thread's context.
Value evaluate(const Position& pos, const Context& ctx);

// The same for a caller without tables of its own: a set kept per native thread
// and a best value of 0.
Value evaluate(const Position& pos);

// The classical evaluation alone, unclamped, side to move's point of view (a
// specialised endgame value is returned as its evaluator gives it).
Value classical(const Position& pos, const Context& ctx);

// The text of the "eval" command. pos must have a state without predecessor.
std::string trace(Position& pos);

namespace Detail {
// Chess960 penalty for a bishop shut in a corner by its own pawn, applied to
// the network score. Side to move's point of view.
Value fix_FRC(const Position& pos);
}  // namespace Detail

}  // namespace Eval
}  // namespace Torvane
