/*
 * Turns a node's result into move-ordering statistics in the owning thread's tables. The best move
 * gets a bonus and the alternatives tried get a penalty, with quiet moves and captures scored in
 * separate tables. Continuation updates go through the stack records of earlier plies, and pos
 * must stand at the node itself, with its moves undone.
 */
#include "search/history.h"

#include "board/position.h"
#include "search/thread.h"

namespace Torvane {

void update_continuation_histories(Search::Stack* ss, Piece pc, Square to, int bonus) {
  for (int i : {1, 2, 4, 6}) {
    // In check only the immediate replies are worth recording.
    if (ss->inCheck && i > 2) break;
    // With ss - 1 passed in at the root, i = 6 reads ss - 7, hence the seven records before the
    // root.
    if (is_ok((ss - i)->currentMove)) (*(ss - i)->contHistory)[pc][to] << bonus;
  }
}

void update_quiet_stats(const Position& pos, Search::Stack* ss, Move move, int bonus) {
  // Without this test a repeated killer would fill both slots and push out the second one.
  if (ss->killers[0] != move) {
    ss->killers[1] = ss->killers[0];
    ss->killers[0] = move;
  }

  Thread* thisThread = pos.this_thread();
  const Color us = pos.side_to_move();
  thisThread->butterflyHistory[us][from_to(move)] << bonus;
  update_continuation_histories(ss, pos.moved_piece(move), to_sq(move), bonus);

  if (is_ok((ss - 1)->currentMove)) {
    const Square prevSq = to_sq((ss - 1)->currentMove);
    thisThread->counterMoves[pos.piece_on(prevSq)][prevSq] = move;
  }
}

void update_all_stats(const Position& pos, Search::Stack* ss, Move bestMove, Value bestValue,
                      Value beta, Square prevSq, const Move* quietsSearched, int quietCount,
                      const Move* capturesSearched, int captureCount, Depth depth) {
  Thread* thisThread = pos.this_thread();
  const Color us = pos.side_to_move();
  CapturePieceToHistory& captureHistory = thisThread->captureHistory;
  const Piece movedPiece = pos.moved_piece(bestMove);

  const int bonus1 = history_bonus(depth + 1);
  // At depth 7, bonus2 is 1682, but rises to bonus1 = 2000 when bestValue exceeds beta by more
  // than 126.
  const int bonus2 = bestValue > beta + 126 ? bonus1 : history_bonus(depth);

  if (!pos.capture_or_promotion(bestMove)) {
    update_quiet_stats(pos, ss, bestMove, bonus2);

    // The list must not contain bestMove, or this penalty would undo its reward.
    for (int i = 0; i < quietCount; ++i) {
      thisThread->butterflyHistory[us][from_to(quietsSearched[i])] << -bonus2;
      update_continuation_histories(ss, pos.moved_piece(quietsSearched[i]),
                                    to_sq(quietsSearched[i]), -bonus2);
    }
  } else {
    const PieceType captured = type_of(pos.piece_on(to_sq(bestMove)));
    captureHistory[movedPiece][to_sq(bestMove)][captured] << bonus1;
  }

  // The opponent's previous quiet move was refuted early: make it less attractive.
  if (((ss - 1)->moveCount == 1 + (ss - 1)->ttHit ||
       (ss - 1)->currentMove == (ss - 1)->killers[0]) &&
      !pos.captured_piece())
    update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq, -bonus1);

  // Runs for a quiet best move too, whereas tried quiets go unpenalised when a capture wins.
  for (int i = 0; i < captureCount; ++i) {
    const Move m = capturesSearched[i];
    captureHistory[pos.moved_piece(m)][to_sq(m)][type_of(pos.piece_on(to_sq(m)))] << -bonus1;
  }
}

}  // namespace Torvane
