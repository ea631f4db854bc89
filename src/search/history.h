#pragma once

// Per-thread move-ordering statistics and the per-ply search stack through which
// a node reaches the moves, evaluations and history tables of its ancestors.

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "board/types.h"

namespace Torvane {

class Position;

// A signed 16-bit counter that only changes through the saturating rule
// e += b - e * |b| / D: the closer e gets to ±D, the less a bonus moves it, so
// the value never leaves [-D, D] as long as callers keep |b| below D.
template <int D>
class HistoryEntry {
 public:
  operator int() const { return value; }
  void operator=(int v) { value = std::int16_t(v); }

  void operator<<(int bonus) {
    int e = value;
    e += bonus - e * std::abs(bonus) / D;
    value = std::int16_t(e);
  }

 private:
  std::int16_t value;
};

constexpr int ButterflyDivisor = 14365;
constexpr int CaptureDivisor = 10692;
constexpr int ContinuationDivisor = 29952;

// [colour][from * 64 + to]: how often a quiet move of that side has cut off.
using ButterflyHistory = HistoryEntry<ButterflyDivisor>[ColorNB][64 * 64];

// [moved piece][destination][captured piece type]
using CapturePieceToHistory = HistoryEntry<CaptureDivisor>[PieceNB][SquareNB][PieceTypeNB];

// [piece][destination] of a reply, selected by an earlier move.
using PieceSquareHistory = HistoryEntry<ContinuationDivisor>[PieceNB][SquareNB];

// [piece][destination] of the earlier move selects the PieceSquareHistory of its replies.
using ContinuationHistory = PieceSquareHistory[PieceNB][SquareNB];

// [piece on the destination of the previous move][that square]
using CounterMoveHistory = Move[PieceNB][SquareNB];

static_assert(sizeof(CounterMoveHistory) == 4 * 1024, "counter moves take 4 KiB");
static_assert(sizeof(ButterflyHistory) == 16 * 1024, "butterfly history takes 16 KiB");
static_assert(sizeof(CapturePieceToHistory) == 16 * 1024, "capture history takes 16 KiB");
static_assert(sizeof(ContinuationHistory) == 2 * 1024 * 1024, "a continuation table takes 2 MiB");

// Initial values: a fresh continuation entry is slightly negative, and the
// sentinel table (piece 0, square 0) that pre-root and null-move records point at
// reads -1 everywhere.
constexpr int ContinuationInit = -71;
constexpr int ContinuationSentinelInit = -1;

namespace Search {

// One record per ply. The search keeps an array of MaxPly + 10 of them with the
// root at index 7, so ss - 7 .. ss + 2 are always addressable.
struct Stack {
  Move* pv;
  PieceSquareHistory* contHistory;
  int ply;
  Move currentMove;
  Move excludedMove;
  Move killers[2];
  Value staticEval;
  int historyScore;
  int moveCount;
  bool inCheck;
  bool wasPv;
  bool ttHit;
  int doubleExtensions;
};

static_assert(std::is_trivial<Stack>::value, "stack records are zero-filled with memset");

}  // namespace Search

// Bonus for a move that did well at the given depth; capped at 2000 from depth 8.
constexpr int history_bonus(Depth d) {
  int t = d * (6 * d + 229);
  return t < 2215 ? t - 215 : 2000;
}

// Updates the continuation entry [pc][to] of the tables selected by the moves
// 1, 2, 4 and 6 plies back (only 1 and 2 when in check); plies whose move is not
// a real move (before the root, null move) are left alone.
void update_continuation_histories(Search::Stack* ss, Piece pc, Square to, int bonus);

// A quiet move that cut off or raised alpha: killers, butterfly, continuation
// and counter-move tables of the owning thread.
void update_quiet_stats(const Position& pos, Search::Stack* ss, Move move, int bonus);

// End of a node with a best move: reward it, penalise the moves tried before it.
void update_all_stats(const Position& pos, Search::Stack* ss, Move bestMove, Value bestValue,
                      Value beta, Square prevSq, const Move* quietsSearched, int quietCount,
                      const Move* capturesSearched, int captureCount, Depth depth);

}  // namespace Torvane
