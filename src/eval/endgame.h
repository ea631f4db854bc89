#pragma once

// Specialised endgame knowledge: evaluators that give the value of a known
// ending outright, and scalers that shrink the classical score of drawish ones,
// kept in a registry keyed by material so the material table finds them once
// per material combination.

#include <string>
#include <type_traits>

#include "board/types.h"

namespace Torvane {

class Position;

enum EndgameCode {
  EvaluationFunctions, // separates the value evaluators from the scalers below

  KNNK,  // two knights against a bare king
  KNNKP, // two knights against a pawn
  KXK,   // any mating material against a bare king
  KBNK,  // bishop and knight against a bare king
  KPK,   // pawn against a bare king
  KRKP,  // rook against pawn
  KRKB,  // rook against bishop
  KRKN,  // rook against knight
  KQKP,  // queen against pawn
  KQKR,  // queen against rook

  ScalingFunctions,

  KBPsK,   // bishop(s) of one colour and pawns against anything
  KQKRPs,  // lone queen against rook and pawns
  KRPKR,   // rook and pawn against rook
  KRPKB,   // rook and pawn against bishop
  KRPPKRP, // rook and two pawns against rook and pawn
  KPsK,    // pawns against a bare king
  KBPKB,   // bishop and pawn against bishop
  KBPPKB,  // bishop and two pawns against bishop
  KBPKN,   // bishop and pawn against knight
  KPKP     // one pawn each
};

// Value evaluators answer from the side to move's point of view; scalers answer
// a scale factor for the strong side, or ScaleFactorNone when they do not apply.
template <typename T>
struct EndgameBase {
  explicit EndgameBase(Color c) : strongSide(c), weakSide(Color(c ^ 1)) {}
  virtual ~EndgameBase() = default;
  virtual T operator()(const Position& pos) const = 0;

  const Color strongSide, weakSide;
};

template <EndgameCode E, typename T = std::conditional_t<(E < ScalingFunctions), Value, ScaleFactor>>
struct Endgame : public EndgameBase<T> {
  explicit Endgame(Color c) : EndgameBase<T>(c) {}
  T operator()(const Position& pos) const override;
};

namespace Endgames {

// Fills the registry once; later calls change nothing.
void init();

// Registers Endgame<E> under the material key of `code` ("KRPKR": strong side
// first) for both strong colours, replacing whatever was stored under that key.
template <EndgameCode E, typename T = std::conditional_t<(E < ScalingFunctions), Value, ScaleFactor>>
void add(const std::string& code);

// The evaluator registered for this material key, or nullptr.
const EndgameBase<Value>* probe_value(Key materialKey);
const EndgameBase<ScaleFactor>* probe_scale(Key materialKey);

template <typename T>
const EndgameBase<T>* probe(Key materialKey);
template <>
inline const EndgameBase<Value>* probe<Value>(Key k) { return probe_value(k); }
template <>
inline const EndgameBase<ScaleFactor>* probe<ScaleFactor>(Key k) { return probe_scale(k); }

// Number of evaluators in each map (for start-up checks and tests).
int value_count();
int scale_count();

// The generic pairs, not tied to one material key: index 0 has White as the
// strong side, index 1 Black. The material table points at them.
extern const Endgame<KXK> EvaluateKXK[2];
extern const Endgame<KBPsK> ScaleKBPsK[2];
extern const Endgame<KQKRPs> ScaleKQKRPs[2];
extern const Endgame<KPsK> ScaleKPsK[2];
extern const Endgame<KPKP> ScaleKPKP[2];

} // namespace Endgames

} // namespace Torvane
