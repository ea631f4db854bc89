#include "search/movepick.h"

#include <algorithm>

#include "board/movegen.h"
#include "board/position.h"

namespace Torvane {

namespace {

// The table move is used only if it could be played here: the probe may have
// paired the key of one store with the move of another (a torn read under
// concurrent writes), and playing an illegal move would corrupt the board.
bool usable(const Position& pos, Move m) { return m && pos.pseudo_legal(m) && pos.legal(m); }

}  // namespace

void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit) {
  if (end - begin < 2) return;

  for (ExtMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
    if (p->value >= limit) {
      ExtMove tmp = *p, *q;
      *p = *++sortedEnd;
      for (q = sortedEnd; q != begin && *(q - 1) < tmp; --q) *q = *(q - 1);
      *q = tmp;
    }
}

MovePicker::MovePicker(const Position& p, Move ttm, Depth d, const ButterflyHistory* mh,
                       const CapturePieceToHistory* cph, const PieceSquareHistory** contHist,
                       Move counterMove, const Move* killers)
    : pos(p), mainHistory(mh), captureHistory(cph), continuationHistory(contHist), ttMove(ttm),
      refutations{{killers[0], 0}, {killers[1], 0}, {counterMove, 0}}, depth(d) {
  stage = (pos.checkers() ? EvasionTT : MainTT) + !usable(pos, ttm);
}

MovePicker::MovePicker(const Position& p, Move ttm, Depth d, const ButterflyHistory* mh,
                       const CapturePieceToHistory* cph, const PieceSquareHistory** contHist,
                       Square rs)
    : pos(p), mainHistory(mh), captureHistory(cph), continuationHistory(contHist), ttMove(ttm),
      refutations{}, recaptureSquare(rs), depth(d) {
  stage = (pos.checkers() ? EvasionTT : QSearchTT) +
          !(usable(pos, ttm) &&
            (pos.checkers() || depth > DepthQsRecaptures || to_sq(ttm) == recaptureSquare));
}

MovePicker::MovePicker(const Position& p, Move ttm, Value th, const CapturePieceToHistory* cph)
    : pos(p), mainHistory(nullptr), captureHistory(cph), continuationHistory(nullptr), ttMove(ttm),
      refutations{}, threshold(th), depth(0) {
  stage = ProbCutTT + !(usable(pos, ttm) && pos.capture(ttm) && pos.see_ge(ttm, threshold));
}

// Captures: most valuable victim first, refined by capture history. Quiets:
// history of the move and of the replies to the last few moves. Evasions:
// captures first (most valuable victim, least valuable attacker), then quiets.
template <int Kind>
void MovePicker::score() {
  for (ExtMove& m : *this) {
    const Square to = to_sq(m.move);
    const Piece moved = pos.moved_piece(m.move);

    if (Kind == Captures)
      m.value = 6 * PieceValue[MG][pos.piece_on(to)] +
                (*captureHistory)[moved][to][type_of(pos.piece_on(to))];

    else if (Kind == Quiets)
      m.value = (*mainHistory)[pos.side_to_move()][from_to(m.move)] +
                2 * (*continuationHistory[0])[moved][to] + (*continuationHistory[1])[moved][to] +
                (*continuationHistory[3])[moved][to] + (*continuationHistory[5])[moved][to];

    else {  // Evasions
      if (pos.capture(m.move))
        m.value = PieceValue[MG][pos.piece_on(to)] - int(type_of(moved));
      else
        m.value = (*mainHistory)[pos.side_to_move()][from_to(m.move)] +
                  2 * (*continuationHistory[0])[moved][to] - (1 << 28);
    }
  }
}

// Returns the next move of [cur, endMoves) that is not the table move and passes
// the filter. Best: the highest score first (the earliest of equal scores).
template <MovePicker::PickType T, typename Pred>
Move MovePicker::select(Pred filter) {
  while (cur < endMoves) {
    if (T == Best) std::swap(*cur, *std::max_element(cur, endMoves));

    if (cur->move != ttMove && filter()) return (cur++)->move;

    ++cur;
  }
  return MoveNone;
}

Move MovePicker::next_move(bool skipQuiets) {
top:
  switch (stage) {
    case MainTT:
    case EvasionTT:
    case QSearchTT:
    case ProbCutTT:
      ++stage;
      return ttMove;

    case CaptureInit:
    case ProbCutInit:
    case QCaptureInit:
      cur = endBadCaptures = moves;
      endMoves = generate<Captures>(pos, cur);
      score<Captures>();
      ++stage;
      goto top;

    case GoodCapture:
      if (Move m = select<Best>([&]() {
            if (!pos.see_ge(cur->move, Value(-69 * cur->value / 1024))) {
              *endBadCaptures++ = *cur;  // tried again, in this order, after the quiets
              return false;
            }
            return pos.legal(cur->move);
          }))
        return m;

      // Killers and counter move; a counter move equal to a killer is not tried twice.
      cur = refutations;
      endMoves = refutations + 3;
      if (refutations[2].move == refutations[0].move || refutations[2].move == refutations[1].move)
        --endMoves;
      ++stage;
      [[fallthrough]];

    case Refutation:
      // is_ok rather than != MoveNone: a killer or counter move is never a null
      // move, but nothing else should reach capture() with origin == destination.
      if (Move m = select<Next>([&]() {
            return is_ok(cur->move) && !pos.capture(cur->move) &&
                   pos.pseudo_legal(cur->move) && pos.legal(cur->move);
          }))
        return m;
      ++stage;
      [[fallthrough]];

    case QuietInit:
      if (!skipQuiets) {
        cur = endBadCaptures;
        endMoves = generate<Quiets>(pos, cur);
        score<Quiets>();
        partial_insertion_sort(cur, endMoves, -3000 * depth);
      }
      ++stage;
      [[fallthrough]];

    case Quiet:
      if (Move m = skipQuiets ? MoveNone : select<Next>([&]() {
            return cur->move != refutations[0].move && cur->move != refutations[1].move &&
                   cur->move != refutations[2].move && pos.legal(cur->move);
          }))
        return m;

      // Bad captures were collected at the front of the buffer.
      cur = moves;
      endMoves = endBadCaptures;
      ++stage;
      [[fallthrough]];

    case BadCapture:
      return select<Next>([&]() { return pos.legal(cur->move); });

    case EvasionInit:
      cur = moves;
      endMoves = generate<Evasions>(pos, cur);
      score<Evasions>();
      ++stage;
      [[fallthrough]];

    case Evasion:
      return select<Best>([&]() { return pos.legal(cur->move); });

    case ProbCut:
      return select<Best>([&]() {
        return pos.see_ge(cur->move, std::max(threshold, Value(126))) && pos.legal(cur->move);
      });

    case QCapture:
      if (Move m = select<Best>([&]() {
            return (depth > DepthQsRecaptures || to_sq(cur->move) == recaptureSquare) &&
                   pos.legal(cur->move);
          }))
        return m;

      // Quiet checks only at the first ply of the quiescence search.
      if (depth != DepthQsChecks) return MoveNone;
      ++stage;
      [[fallthrough]];

    case QCheckInit:
      cur = moves;
      endMoves = generate<QuietChecks>(pos, cur);
      ++stage;
      [[fallthrough]];

    case QCheck:
      return select<Next>([&]() { return pos.legal(cur->move); });
  }

  return MoveNone;  // unreachable: every stage is handled above
}

}  // namespace Torvane
