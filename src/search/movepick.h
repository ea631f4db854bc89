#pragma once

// Lazy, staged move ordering for one node: the table move first, then good
// captures, killers and the counter move, sorted quiet moves and finally the
// losing captures. Every returned move is legal.

#include "board/types.h"
#include "search/history.h"

namespace Torvane {

class Position;

class MovePicker {
 public:
  // Stage numbers are fixed: a constructor picks a "TT" stage and adds 1 to skip
  // it when there is no usable table move.
  enum Stage : int {
    MainTT, CaptureInit, GoodCapture, Refutation, QuietInit, Quiet, BadCapture,
    EvasionTT, EvasionInit, Evasion,
    ProbCutTT, ProbCutInit, ProbCut,
    QSearchTT, QCaptureInit, QCapture, QCheckInit, QCheck
  };

  MovePicker(const MovePicker&) = delete;
  MovePicker& operator=(const MovePicker&) = delete;

  // Main search. contHist holds the tables of plies -1 .. -6 (entries 2 and 4 unused).
  MovePicker(const Position& pos, Move ttm, Depth d, const ButterflyHistory* mh,
             const CapturePieceToHistory* cph, const PieceSquareHistory** contHist,
             Move counterMove, const Move* killers);

  // Quiescence search; rs is the destination of the previous move.
  MovePicker(const Position& pos, Move ttm, Depth d, const ButterflyHistory* mh,
             const CapturePieceToHistory* cph, const PieceSquareHistory** contHist, Square rs);

  // ProbCut: captures whose exchange gains at least the threshold.
  MovePicker(const Position& pos, Move ttm, Value th, const CapturePieceToHistory* cph);

  // Next move, or MoveNone when the node's moves are exhausted. With skipQuiets
  // set, quiet moves are neither generated nor returned.
  Move next_move(bool skipQuiets = false);

  int stage_for_test() const { return stage; }

 private:
  enum PickType { Next, Best };

  template <PickType T, typename Pred>
  Move select(Pred filter);
  template <int Kind>
  void score();

  ExtMove* begin() { return cur; }
  ExtMove* end() { return endMoves; }

  const Position& pos;
  const ButterflyHistory* mainHistory;
  const CapturePieceToHistory* captureHistory;
  const PieceSquareHistory** continuationHistory;
  Move ttMove;
  ExtMove refutations[3];
  ExtMove *cur, *endMoves, *endBadCaptures;
  int stage;
  Square recaptureSquare;
  Value threshold;
  Depth depth;
  ExtMove moves[MaxMoves];
};

// Sorts [begin, end) by descending score as far as entries reach the limit:
// those scoring at least limit form a sorted prefix (ties keep their order),
// the rest follow in no particular order. Exposed for tests.
void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit);

}  // namespace Torvane
