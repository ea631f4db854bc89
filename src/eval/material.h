#pragma once

// The material table: per piece-count combination, the imbalance term, the game
// phase, the scale factors and the endgame evaluator or scalers that apply. Keyed
// by the position's material key; every search thread owns one table, so
// entries are computed once per combination and thread.

#include <cstdint>
#include <memory>
#include <new>

#include "board/types.h"
#include "eval/endgame.h"

namespace Torvane {

class Position;

namespace Material {

// One slot of the per-thread material hash table: everything the classical
// evaluation needs that depends only on the piece counts.
struct Entry {
  Score imbalance() const { return imbalanceScore; }
  int game_phase() const { return gamePhase; }
  bool has_value_function() const { return valueFunction != nullptr; }
  Value endgame_value(const Position& pos) const { return (*valueFunction)(pos); }

  // The scaler's answer when there is one and it applies, else the default
  // factor of that colour.
  ScaleFactor scale_factor(const Position& pos, Color c) const {
    ScaleFactor sf = scaleFunction[c] ? (*scaleFunction[c])(pos) : ScaleFactorNone;
    return sf != ScaleFactorNone ? sf : ScaleFactor(factor[c]);
  }

  Key key;
  const EndgameBase<Value>* valueFunction;
  const EndgameBase<ScaleFactor>* scaleFunction[2];
  Score imbalanceScore; // White's point of view
  int16_t gamePhase;    // 0 (endgame) .. 128 (middlegame)
  uint8_t factor[2];    // default scale factor when that colour is the stronger side
};

// Direct-mapped on the low bits of the material key. Zero-filled on creation
// and never cleared: a slot whose key is 0 was never filled.
class Table {
public:
  static constexpr int Size = 8192;

  Table() : entries(new Entry[Size]()) {}
  // Left without entries (allocated() false) when memory is short, for an owner
  // that can do without the table: a search thread that is then not created.
  explicit Table(std::nothrow_t) : entries(new (std::nothrow) Entry[Size]()) {}
  bool allocated() const { return bool(entries); }
  Entry* operator[](Key key) { return &entries[key & (Size - 1)]; }

private:
  std::unique_ptr<Entry[]> entries;
};

// The slot for pos in the given table, filled on a miss. A search thread owns
// one table; the "eval" command keeps its own.
Entry* probe(const Position& pos, Table& table);

} // namespace Material

} // namespace Torvane
