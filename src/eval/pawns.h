#pragma once

// Pawn-structure cache: everything the classical evaluation derives from the
// pawns alone, computed once per pawn configuration, plus a per-colour king
// shelter score that is recomputed only when the king or its castling rights move.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "board/bitboard.h"
#include "board/types.h"

namespace Torvane {

class Position;

namespace Pawns {

// One slot of the pawn hash table. Plain data: a zero-filled slot is an empty one.
struct Entry {
  Score pawn_score(Color c) const { return score[c]; }
  Bitboard passed_pawns(Color c) const { return passed[c]; }
  Bitboard pawn_attacks(Color c) const { return attacks[c]; }
  Bitboard attack_span(Color c) const { return attackSpan[c]; }
  int passed_count() const { return popcount(passed[WHITE] | passed[BLACK]); }
  int blocked_count() const { return blockedCount; }

  // Shelter of colour Us's king; cached while the king square and Us's castling
  // rights stay as they were. Only valid on the slot that probe returned for pos.
  template <Color Us>
  Score king_safety(const Position& pos);

  // Recomputes the shelter and records the king square and rights it was computed for.
  template <Color Us>
  Score do_king_safety(const Position& pos);

  Key key;
  Score score[ColorNB];
  Bitboard passed[ColorNB];
  Bitboard attacks[ColorNB];
  Bitboard attackSpan[ColorNB];
  std::int32_t kingSquare[ColorNB];
  Score kingShelter[ColorNB];
  std::int32_t castling[ColorNB];
  std::int32_t blockedCount;
};

// Direct-mapped table of 131072 slots indexed by the low bits of the pawn key.
// Allocated zero-filled once and never cleared: calloc lets the kernel hand out
// untouched zero pages, so a thread only pays for the slots it actually uses.
class Table {
 public:
  static constexpr std::size_t Size = 131072;

  Table();  // a failed allocation is fatal: one line on stderr, exit status 1
  // Left without entries (allocated() false) when memory is short, for an owner
  // that can do without the table: a search thread that is then not created.
  explicit Table(std::nothrow_t);
  bool allocated() const { return bool(entries); }
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;

  Entry* operator[](Key key) { return entries.get() + (key & (Size - 1)); }

 private:
  struct Free {
    void operator()(Entry* e) const { std::free(e); }
  };
  std::unique_ptr<Entry, Free> entries;
};

// Slot of pos in the given table, filled on a miss. A search thread owns one
// table; the trace and tests keep their own.
Entry* probe(const Position& pos, Table& table);

}  // namespace Pawns
}  // namespace Torvane
