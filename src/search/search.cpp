#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/misc.h"
#include "frontend/notation.h"
#include "frontend/ucioption.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

namespace Torvane {

namespace Search {

LimitsType Limits;
int Reductions[256];

}  // namespace Search

using namespace Search;

namespace {

enum NodeType { NonPV, PV, Root };

constexpr std::memory_order Relaxed = std::memory_order_relaxed;

// The option's numeric copy is atomic, so this is safe while "setoption" runs.
std::size_t multipv_option() { return std::size_t(std::max(1.0, double(Options["MultiPV"]))); }

constexpr int move_count_limit(bool improving, Depth d) {
  return improving ? d * d + 3 : (d * d + 3) >> 1;
}

// The child's PV may be missing (a null-window child keeps none): it is then empty.
void update_pv(Move* pv, Move move, const Move* childPv) {
  *pv++ = move;
  if (childPv)
    while (*childPv != MoveNone) *pv++ = *childPv++;
  *pv = MoveNone;
}

inline void prefetch(const void* addr) { __builtin_prefetch(addr); }

inline bool is_main(const Thread* th) { return th == Threads.main(); }

template <NodeType nodeType>
Value search(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode);

template <NodeType nodeType>
Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth);

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and reset

void Search::init() {
  double threadTerm = std::log(double(std::max<std::size_t>(Threads.size(), 1))) / 2;
  Reductions[0] = 0;
  for (int i = 1; i < 256; ++i) Reductions[i] = int((21.9 + threadTerm) * std::log(double(i)));
}

void Search::clear() {
  Threads.wait_until_idle();
  Time.availableNodes = 0;
  TT.clear();
  Threads.clear();
  Tablebases::init(std::string(Options["SyzygyPath"]));
}

Value Search::tb_value(int wdl, int ply, int ourPieces, int theirPieces, bool useRule50) {
  const int drawScore = useRule50 ? 1 : 0;
  if (wdl < -drawScore) return -21008 + (ply * 208) / 100 + 208 * ourPieces;
  if (wdl > drawScore) return 21008 - (ply * 208) / 100 - 208 * theirPieces;
  return wdl < 0 ? -56 : 0;
}

Value Search::damped_eval(Value e, int halfmoveClock, bool cycle) {
  const int f = std::max(100 - halfmoveClock, 0);
  e = f * e / 100;
  return cycle ? e * f / 100 : e;
}

Depth Search::null_move_depth(Depth depth, Value eval, Value beta) {
  return depth - depth / 3 - std::min((eval - beta) / 205, 3) - 4;
}

int Search::lmr_reduction(bool improving, Depth d, int moveCount, Value alpha, Value beta,
                          Value rootDelta, int rangeReduction) {
  const int p = Reductions[d] * Reductions[moveCount];
  return (p - (beta - alpha) * 1024 / std::max(rootDelta, 1) + 1358) / 1024 +
         (!improving && p > 904 ? 1 : 0) + (rangeReduction > 2 ? 1 : 0);
}

Value Search::to_tt_value(Value v, int ply) {
  return v >= ValueTbWinInMaxPly ? v + ply : v <= ValueTbLossInMaxPly ? v - ply : v;
}

Value Search::from_tt_value(Value v, int ply, int r50) {
  if (v == ValueNone) return ValueNone;
  if (v >= ValueTbWinInMaxPly) {
    if (v >= ValueMateInMaxPly && ValueMate - v > 99 - r50) return ValueMateInMaxPly - 1;
    return v - ply;
  }
  if (v <= ValueTbLossInMaxPly) {
    if (v <= ValueMatedInMaxPly && ValueMate + v > 99 - r50) return -ValueMateInMaxPly + 1;
    return v + ply;
  }
  return v;
}

// ---------------------------------------------------------------------------
// The main thread's part of one "go"

void MainThread::search() {
  if (Limits.perft) {
    // A count has no partial answer worth waiting for: "stop" ends it at once.
    Threads.allow_stop();
    std::uint64_t count = perft<true>(rootPos, Limits.perft, &Threads.stop);
    nodes.store(count, Relaxed);
    if (Threads.stop.load())
      sync_cout << "info string perft stopped" << sync_endl;
    else
      sync_cout << "\nNodes searched: " << count << "\n" << sync_endl;
    return;
  }

  Color us = rootPos.side_to_move();
  Time.init(Limits, us, rootPos.game_ply());
  TT.new_search();
  Eval::NNUE::verify();

  if (rootMoves.empty()) {
    rootMoves.emplace_back(MoveNone);
    sync_cout << "info depth 0 score "
              << UCI::value(rootPos.checkers() ? -ValueMate : ValueDraw, ValueDraw) << sync_endl;
  } else {
    Threads.start_searching();
    Thread::search();
  }
  Threads.allow_stop();  // nothing to search, or a search that ended by itself

  // In ponder and infinite mode the search never ends by itself: it waits for
  // "stop" or "ponderhit".
  while (!Threads.stop.load() && (ponder.load() || Limits.infinite)) std::this_thread::yield();

  Threads.stop = true;
  Threads.wait_for_search_finished();

  if (Limits.npmsec) Time.update_available_nodes(Limits, us, Threads.nodes_searched());

  Thread* bestThread = this;
  if (multipv_option() == 1 && !Limits.depth && rootMoves[0].pv[0] != MoveNone)
    bestThread = Threads.get_best_thread();

  bestPreviousScore = bestThread->rootMoves[0].score;
  bestPreviousAverageScore = bestThread->rootMoves[0].averageScore;

  // Show the line that is played when another thread's vote won.
  if (bestThread != this)
    sync_cout << UCI::pv(bestThread->rootPos, bestThread->completedDepth, -ValueInfinite,
                         ValueInfinite)
              << sync_endl;

  RootMove& best = bestThread->rootMoves[0];
  sync_cout << "bestmove " << UCI::move(best.pv[0], rootPos.is_chess960());
  if (best.pv.size() > 1 || best.extract_ponder_from_tt(rootPos))
    std::cout << " ponder " << UCI::move(best.pv[1], rootPos.is_chess960());
  std::cout << sync_endl;
}

// ---------------------------------------------------------------------------
// Iterative deepening, run by every search thread

void Thread::search() {
  // Every record starts zeroed; the seven before the root read the sentinel
  // continuation table, so lookups through them see -1 everywhere.
  Stack stack[MaxPly + 10];
  std::memset(static_cast<void*>(stack), 0, sizeof(stack));
  Stack* ss = stack + 7;
  Move pv[MaxPly + 1];

  for (int i = 7; i > 0; --i) (ss - i)->contHistory = &continuationHistory[0][0][0][0];
  for (int i = 0; i <= MaxPly + 2; ++i) (ss + i)->ply = i;
  ss->pv = pv;

  // Root PVs grow at the root node: reserve once so the search allocates nothing.
  for (RootMove& rm : rootMoves) rm.pv.reserve(MaxPly + 1);

  bestValue = -ValueInfinite;
  MainThread* mainThread = is_main(this) ? static_cast<MainThread*>(this) : nullptr;
  if (mainThread) {
    Value start = mainThread->bestPreviousScore == ValueInfinite ? ValueZero
                                                                  : mainThread->bestPreviousScore;
    std::fill(std::begin(mainThread->iterValue), std::end(mainThread->iterValue), start);
  }

  Move lastBestMove = MoveNone;
  Depth lastBestMoveDepth = 0;
  double timeReduction = 1.0, totBestMoveChanges = 0;
  int iterIdx = 0;
  Value alpha = -ValueInfinite, beta = ValueInfinite, delta = -ValueInfinite;

  std::size_t multiPV = std::min(multipv_option(), rootMoves.size());
  std::size_t pvFirst = 0;

  while (++rootDepth < MaxPly && !Threads.stop.load(Relaxed) &&
         !(Limits.depth && mainThread && rootDepth > Limits.depth)) {
    for (RootMove& rm : rootMoves) rm.previousScore = rm.score;

    pvFirst = 0;
    pvLast = 0;

    for (pvIdx = 0; pvIdx < multiPV && !Threads.stop.load(Relaxed); ++pvIdx) {
      // Root moves of equal tablebase rank are searched as one group.
      if (pvIdx == pvLast) {
        pvFirst = pvLast;
        for (pvLast++; pvLast < rootMoves.size(); pvLast++)
          if (rootMoves[pvLast].tbRank != rootMoves[pvFirst].tbRank) break;
      }

      selDepth = 0;

      if (rootDepth >= 4) {
        Value prev = rootMoves[pvIdx].averageScore;
        delta = 17 + int((unsigned(prev) * unsigned(prev)) / 16384u);
        alpha = std::max(prev - delta, -ValueInfinite);
        beta = std::min(prev + delta, ValueInfinite);
      }

      while (true) {
        bestValue = ::Torvane::search<Root>(rootPos, ss, alpha, beta, rootDepth, false);

        // Moves that failed low in this window carry -ValueInfinite and sort last.
        std::stable_sort(rootMoves.begin() + pvIdx, rootMoves.begin() + pvLast);

        if (Threads.stop.load(Relaxed)) break;

        if (mainThread && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
            Time.elapsed() > 3000)
          sync_cout << UCI::pv(rootPos, rootDepth, alpha, beta) << sync_endl;

        if (bestValue <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = std::max(bestValue - delta, -ValueInfinite);
          if (mainThread) mainThread->stopOnPonderhit = false;
        } else if (bestValue >= beta)
          beta = std::min(bestValue + delta, ValueInfinite);
        else
          break;

        delta += delta / 4 + 5;
      }

      std::stable_sort(rootMoves.begin() + pvFirst, rootMoves.begin() + pvIdx + 1);

      if (mainThread &&
          (Threads.stop.load(Relaxed) || pvIdx + 1 == multiPV || Time.elapsed() > 3000))
        sync_cout << UCI::pv(rootPos, rootDepth, alpha, beta) << sync_endl;
    }

    if (!Threads.stop.load(Relaxed)) completedDepth = rootDepth;

    // From here on the main thread has a searched move to play.
    if (mainThread && rootDepth == 1) Threads.allow_stop();

    if (rootMoves[0].pv[0] != lastBestMove) {
      lastBestMove = rootMoves[0].pv[0];
      lastBestMoveDepth = rootDepth;
    }

    // A mate within the requested number of moves ends the search.
    if (Limits.mate && bestValue >= ValueMateInMaxPly && ValueMate - bestValue <= 2 * Limits.mate)
      Threads.request_stop();

    if (!mainThread) continue;

    // Time decision: spend more when the score falls or the best move keeps changing.
    totBestMoveChanges /= 2;
    for (Thread* th : Threads) totBestMoveChanges += double(th->bestMoveChanges.exchange(0));

    if (Limits.use_time_management() && !Threads.stop.load(Relaxed) &&
        !mainThread->stopOnPonderhit) {
      double fallingEval = (142 + 12 * (mainThread->bestPreviousAverageScore - bestValue) +
                            6 * (mainThread->iterValue[iterIdx] - bestValue)) /
                           825.0;
      fallingEval = std::clamp(fallingEval, 0.5, 1.5);

      timeReduction = lastBestMoveDepth + 9 < completedDepth ? 1.92 : 0.95;
      double reduction = (1.47 + mainThread->previousTimeReduction) / (2.32 * timeReduction);
      double bestMoveInstability = 1.073 + std::max(1.0, 2.25 - 9.9 / rootDepth) *
                                               totBestMoveChanges / double(Threads.size());
      double totalTime = reduction * (fallingEval * double(Time.optimum())) * bestMoveInstability;

      if ((rootMoves.size() == 1 && Time.elapsed() > Time.optimum() / 16) ||
          double(Time.elapsed()) > totalTime) {
        if (mainThread->ponder.load())
          mainThread->stopOnPonderhit = true;
        else
          Threads.stop = true;
      }
    }

    mainThread->iterValue[iterIdx] = bestValue;
    iterIdx = (iterIdx + 1) & 3;
  }

  if (mainThread) mainThread->previousTimeReduction = timeReduction;
}

namespace {

// ---------------------------------------------------------------------------
// The node search

template <NodeType nodeType>
Value search(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode) {
  constexpr bool PvNode = nodeType != NonPV;
  constexpr bool rootNode = nodeType == Root;

  // Step 1. Out of depth: resolve captures first.
  if (depth <= 0) return qsearch<PvNode ? PV : NonPV>(pos, ss, alpha, beta, 0);

  // Extensions could otherwise push the depth past the table's 8 bits and the
  // end of Reductions.
  depth = std::min(depth, MaxPly - 1);

  Move pv[MaxPly + 1], capturesSearched[32], quietsSearched[64];
  StateInfo st;
  Thread* thisThread = pos.this_thread();

  // Step 2. Bookkeeping.
  ss->inCheck = bool(pos.checkers());
  const bool priorCapture = pos.captured_piece() != NO_PIECE;
  const Color us = pos.side_to_move();
  ss->moveCount = 0;
  if (is_main(thisThread)) static_cast<MainThread*>(thisThread)->check_time();
  thisThread->nodes.store(thisThread->nodes.load(Relaxed) + 1, Relaxed);  // only this thread writes it
  if (PvNode && thisThread->selDepth < ss->ply + 1) thisThread->selDepth = ss->ply + 1;

  if (rootNode) thisThread->rootDelta = beta - alpha;

  // Step 3. Table probe. A search without one move has its own key.
  const Move excludedMove = ss->excludedMove;
  Key posKey = pos.hash_key();
  if (excludedMove) posKey ^= make_key(std::uint64_t(excludedMove));
  TTEntry* tte = TT.probe(posKey, ss->ttHit);
  const Value ttValue =
      ss->ttHit ? from_tt_value(tte->value(), ss->ply, pos.rule50_count()) : ValueNone;
  const Move ttMove = rootNode ? thisThread->rootMoves[thisThread->pvIdx].pv[0]
                      : ss->ttHit ? tte->move()
                                  : MoveNone;
  // A torn read of an entry written by another thread can yield any move code.
  const bool ttCapture = is_ok(ttMove) && pos.capture_or_promotion(ttMove);
  const Bound ttBound = ss->ttHit ? tte->bound() : BoundNone;
  const Depth ttDepth = ss->ttHit ? tte->depth() : DepthNone;
  bool entryPv = ss->ttHit && tte->is_pv();
  if (!excludedMove) ss->wasPv = PvNode || entryPv;

  bool cycleFlag = false;

  if (!rootNode) {
    // Step 4. An upcoming repetition: the side to move can at least draw.
    if (pos.has_repetition_cycle(ss->ply)) {
      if (beta > ValueDraw) {
        alpha = std::max(alpha, ValueDraw);
        cycleFlag = true;
      } else {
        tte->save(posKey, ValueDraw, ss->wasPv, BoundUpper, depth, MoveNone, ValueNone);
        return ValueDraw;
      }
    }

    // Step 5. Draws, stop, maximum ply.
    if (pos.is_draw(ss->ply)) return ValueDraw;
    if (ss->ply >= MaxPly) return !ss->inCheck ? Eval::evaluate(pos) : ValueDraw;
    if (Threads.stop.load(Relaxed)) return ValueDraw;

    // Step 6. Mate distance: nothing here can beat a mate in one from this node.
    if (alpha >= mate_in(ss->ply + 1)) return mate_in(ss->ply + 1);
  }

  // Step 7. Prepare the children.
  (ss + 1)->wasPv = false;
  (ss + 1)->excludedMove = MoveNone;
  (ss + 2)->killers[0] = (ss + 2)->killers[1] = MoveNone;
  (ss + 2)->historyScore = 0;
  ss->doubleExtensions = (ss - 1)->doubleExtensions;
  const Square prevSq = to_sq((ss - 1)->currentMove);

  // Step 8. Table cutoff.
  if (!PvNode && pos.rule50_count() <= 87 && ss->ttHit && !cycleFlag && ttValue != ValueNone &&
      ttDepth > depth - ((thisThread->idx & 1) ? 1 : 0) && !(beta > 0 && ttValue == ValueDraw) &&
      (ttBound & (ttValue >= beta ? BoundLower : BoundUpper))) {
    if (ttMove) {
      if (ttValue >= beta) {
        if (!ttCapture) update_quiet_stats(pos, ss, ttMove, history_bonus(depth));
        if ((ss - 1)->moveCount <= 2 && !priorCapture)
          update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq,
                                        -history_bonus(depth + 1));
      } else if (!ttCapture) {
        int penalty = -history_bonus(depth);
        thisThread->butterflyHistory[us][from_to(ttMove)] << penalty;
        update_continuation_histories(ss, pos.moved_piece(ttMove), to_sq(ttMove), penalty);
      }
    }
    return ttValue;
  }

  // Step 9. Tablebases. A failed probe leaves no trace.
  if (!rootNode && Tablebases::Cardinality) {
    int piecesCount = pos.count<ALL_PIECES>();
    if (piecesCount <= Tablebases::Cardinality && pos.rule50_count() == 0 &&
        !pos.can_castle(AnyCastling)) {
      Tablebases::ProbeState err = Tablebases::OK;
      const int wdl = Tablebases::probe_wdl(pos, &err);
      const bool ok = err != Tablebases::FAIL;
      if (is_main(thisThread)) static_cast<MainThread*>(thisThread)->callsCnt = 0;
      if (ok) {
        thisThread->tbHits.fetch_add(1, Relaxed);
        const int drawScore = Tablebases::UseRule50 ? 1 : 0;
        const Value value = tb_value(wdl, ss->ply, pos.count<ALL_PIECES>(us),
                                     pos.count<ALL_PIECES>(~us), drawScore == 1);
        if (std::abs(wdl) <= drawScore || !ss->ttHit || (wdl < -drawScore && value + 19 < beta) ||
            (wdl > drawScore && alpha < value - 19)) {
          Bound b = wdl < -drawScore ? BoundUpper : wdl > drawScore ? BoundLower : BoundExact;
          tte->save(posKey, value, ss->wasPv, b, depth, MoveNone, ValueNone);
          return value;
        }
      }
    }
  }

  // Step 10. Static evaluation.
  Value eval;
  int improvement;
  bool improving;
  const Depth entryDepth = depth;

  if (ss->inCheck) {
    ss->staticEval = eval = ValueNone;
    improving = false;
    improvement = 0;
    goto moves_loop;
  }

  if (ss->ttHit) {
    eval = tte->eval();
    if (eval == ValueNone) eval = Eval::evaluate(pos);
    if (ttValue != ValueNone && (ttMove || eval >= ttValue) &&
        (ttBound & (ttValue > eval ? BoundLower : BoundUpper)))
      eval = ttValue;
  } else
    eval = Eval::evaluate(pos);

  eval = damped_eval(eval, pos.rule50_count(), cycleFlag);
  ss->staticEval = eval;

  if (!ss->ttHit && !excludedMove) {
    tte->save(posKey, ValueNone, ss->wasPv, BoundNone, DepthNone, MoveNone, eval);
    entryPv = ss->wasPv;
  }

  if (is_ok((ss - 1)->currentMove) && !(ss - 1)->inCheck && !priorCapture) {
    int bonus = std::clamp(-16 * ((ss - 1)->staticEval + ss->staticEval), -2000, 2000);
    thisThread->butterflyHistory[~us][from_to((ss - 1)->currentMove)] << bonus;
  }

  improvement = (ss - 2)->staticEval != ValueNone ? ss->staticEval - (ss - 2)->staticEval
                : (ss - 4)->staticEval != ValueNone ? ss->staticEval - (ss - 4)->staticEval
                                                    : 200;
  improving = improvement > 0;

  if (PvNode) {
    // Step 11. Internal iterative reduction: a PV node without a table move.
    if (depth > 5 && !ttMove && !cycleFlag && !((ss - 1)->moveCount < 2 && ss->ply % 2 == 0))
      depth -= 2;
    goto moves_loop;
  }

  // Step 12. Static pruning, off near repetitions, in singular searches at odd
  // plies, with decisive evaluations and inside a null-move verification.
  if (cycleFlag || (excludedMove && ss->ply % 2 == 1) || std::abs(eval) >= 14000 ||
      thisThread->verifying)
    goto moves_loop;

  {
    // Step 13. With the own king in danger the shortcuts below are too risky.
    const bool kingDanger = thisThread->rootDepth >= 11 && ss->ply % 2 == 1 && pos.king_danger();

    // Step 14. Futility: the child is so far above beta that it will hold.
    if (depth <= 7 && std::abs(alpha) < 10000 && !ss->wasPv && !kingDanger &&
        eval - 214 * (depth - (improving ? 1 : 0)) >= beta)
      return eval;

    // Step 15. Null move with verification.
    if ((ss - 1)->currentMove != MoveNull && beta < ValueTbWinInMaxPly &&
        (ss - 1)->historyScore <= 23766 && eval >= beta &&
        eval >= beta - 20 * depth - improvement / 15 + 204 && pos.non_pawn_material(us) &&
        !kingDanger &&
        !(thisThread->rootDepth >= 11 && ss->ply % 2 == 1 && MoveList<Legal>(pos).size() < 6)) {
      const Depth nd = null_move_depth(depth, eval, beta);

      if (!((ttBound & BoundUpper) && depth >= 11 && ttValue < beta && ttDepth >= nd)) {
        ss->currentMove = MoveNull;
        ss->contHistory = &thisThread->continuationHistory[0][0][0][0];

        pos.make_null_move(st);
        Value nullValue = -search<NonPV>(pos, ss + 1, -beta, -beta + 1, nd, !cutNode);
        pos.unmake_null_move();

        if (nullValue >= beta) {
          nullValue = std::min(nullValue, ValueTbWinInMaxPly);

          if (std::abs(beta) < 10000 && depth <= 10 &&
              qsearch<NonPV>(pos, ss, beta - 1, beta, 0) >= beta)
            return nullValue;

          thisThread->verifying = true;
          Value v = search<NonPV>(pos, ss, beta - 1, beta, nd, false);
          thisThread->verifying = false;
          if (v >= beta) return nullValue;
        }
      }
    }

    // Step 16. ProbCut: a good capture that beats beta by a margin at reduced
    // depth very likely beats it at full depth.
    if (depth >= 5 && std::abs(beta) < ValueTbWinInMaxPly && (!ss->ttHit || ttDepth < depth - 3)) {
      Value pcBeta = beta + 209 - (improving ? 44 : 0);
      MovePicker mp(pos, ttMove, pcBeta - ss->staticEval, &thisThread->captureHistory);
      const bool savedPv = ss->wasPv;
      ss->wasPv = false;

      Move move;
      while ((move = mp.next_move()) != MoveNone) {
        if (move == excludedMove) continue;

        ss->currentMove = move;
        ss->contHistory =
            &thisThread->continuationHistory[ss->inCheck][1][pos.moved_piece(move)][to_sq(move)];

        pos.do_move(move, st);
        Value value = -qsearch<NonPV>(pos, ss + 1, -pcBeta, -pcBeta + 1, 0);
        if (value >= pcBeta)
          value = -search<NonPV>(pos, ss + 1, -pcBeta, -pcBeta + 1, depth - 4, !cutNode);
        pos.undo_move(move);

        if (value >= pcBeta) {
          tte->save(posKey, to_tt_value(value, ss->ply), savedPv, BoundLower, depth - 3, move,
                    ss->staticEval);
          return value;
        }
      }
      ss->wasPv = savedPv;
    }
  }

moves_loop:
  // Step 17. The move loop.
  const PieceSquareHistory* contHist[] = {(ss - 1)->contHistory, (ss - 2)->contHistory, nullptr,
                                          (ss - 4)->contHistory, nullptr, (ss - 6)->contHistory};
  const Move counterMove = thisThread->counterMoves[pos.piece_on(prevSq)][prevSq];

  MovePicker mp(pos, ttMove, depth, &thisThread->butterflyHistory, &thisThread->captureHistory,
                contHist, counterMove, ss->killers);

  Value bestValue = -ValueInfinite, value = -ValueInfinite;
  Move bestMove = MoveNone, move;
  int moveCount = 0, quietCount = 0, captureCount = 0, bestMoveCount = 0, rangeReduction = 0;
  bool moveCountPruning = false;
  const bool likelyFailLow = PvNode && ttMove && (ttBound & BoundUpper) && ttDepth >= depth;

  while ((move = mp.next_move(moveCountPruning)) != MoveNone) {
    if (move == excludedMove) continue;

    // Step 1. At the root only the moves of the current group are searched.
    if (rootNode && !std::count(thisThread->rootMoves.begin() + thisThread->pvIdx,
                                thisThread->rootMoves.begin() + thisThread->pvLast, move))
      continue;

    ss->moveCount = ++moveCount;

    if (rootNode && is_main(thisThread) && Time.elapsed() > 3000)
      sync_cout << "info depth " << depth << " currmove " << UCI::move(move, pos.is_chess960())
                << " currmovenumber " << moveCount + thisThread->pvIdx << sync_endl;

    if (PvNode) (ss + 1)->pv = nullptr;

    const bool captureOrPromotion = pos.capture_or_promotion(move);
    const Piece movedPiece = pos.moved_piece(move);
    const Square to = to_sq(move);
    const bool givesCheck = pos.gives_check(move);
    bool searched = true;

    // Step 2. A checking move that leaves no reply is a mate: no search needed.
    if (givesCheck) {
      pos.do_move(move, st, true);
      const bool mates = MoveList<Legal>(pos).size() == 0;
      pos.undo_move(move);
      if (mates) {
        ss->currentMove = move;
        ss->contHistory =
            &thisThread->continuationHistory[ss->inCheck][captureOrPromotion][movedPiece][to];
        value = mate_in(ss->ply + 1);
        if (PvNode && (moveCount == 1 || (rootNode ? value > alpha : value > alpha && value < beta))) {
          pv[0] = MoveNone;
          (ss + 1)->pv = pv;
        }
        searched = false;
      }
    }

    if (searched) {
      // Step 3. Shallow-depth pruning.
      if (!PvNode) {
        const bool protectedPath = ss->ply % 2 == 0 && thisThread->rootDepth >= 11 &&
                                   ss->ply <= 6 && (ss - 1)->moveCount <= 1 &&
                                   (ss - 3)->moveCount <= 1 && (ss - 5)->moveCount <= 1;

        if (!(protectedPath && ss->ply < 3) && bestValue > ValueTbLossInMaxPly &&
            pos.non_pawn_material(us)) {
          moveCountPruning = moveCount >= move_count_limit(improving, depth);

          if (!protectedPath) {
            int lmrDepth = std::max(
                depth - 1 - lmr_reduction(improving, depth, moveCount, alpha, beta,
                                          thisThread->rootDelta, rangeReduction),
                0);

            if (!captureOrPromotion && !givesCheck) {
              int h = (*contHist[0])[movedPiece][to] + (*contHist[1])[movedPiece][to] +
                      (*contHist[3])[movedPiece][to];

              if (lmrDepth < 5 && h < -3000 * (depth - 1)) continue;

              if (lmrDepth < 3 && !ss->inCheck &&
                  ss->staticEval + 139 * lmrDepth +
                          (h + thisThread->butterflyHistory[us][from_to(move)]) / 64 + 142 <=
                      alpha &&
                  h + (*contHist[5])[movedPiece][to] / 3 < 28255)
                continue;

              if (!pos.see_ge(move, -21 * lmrDepth * (lmrDepth + 1))) continue;
            } else {
              const Piece captured = pos.piece_on(to);
              if (captured != NO_PIECE && lmrDepth < 3 && !givesCheck && !ss->inCheck &&
                  ss->staticEval + 238 * lmrDepth + PieceValue[EG][captured] +
                          thisThread->captureHistory[movedPiece][to][type_of(captured)] / 8 + 342 <
                      alpha)
                continue;

              if (!pos.see_ge(move, -218 * depth)) continue;
            }
          }
        }
      }

      // Step 4. Extensions.
      int extension = 0;
      bool singularFound = false;

      if (!rootNode) {
        const bool singularCandidate = ttDepth >= depth - 3 && (ttBound & BoundLower) &&
                                       std::abs(beta) < ValueTbWinInMaxPly &&
                                       ttValue != ValueNone && move == ttMove && !excludedMove;
        bool trySingular = false;

        if (!PvNode) {
          if (cycleFlag && depth < 5)
            extension = ss->doubleExtensions < 5 ? 2 : 0;
          else
            trySingular = depth >= 6 && singularCandidate;
        } else {
          // The double-extension cap holds on the PV too: without it a drawn
          // ending full of repetitions never shrinks its depth along the PV.
          if (cycleFlag && ss->doubleExtensions < 5 && ((ss - 1)->moveCount < 2 || depth <= 4))
            extension = 2;
          else
            trySingular = depth >= 6 + (entryPv ? 2 : 0) && singularCandidate;
        }

        if (trySingular) {
          Value singularBeta = std::max(ttValue - 3 * depth, ValueTbLossInMaxPly);
          ss->excludedMove = move;
          value = search<NonPV>(pos, ss, singularBeta - 1, singularBeta, (depth - 1) / 2,
                                PvNode ? false : cutNode);
          ss->excludedMove = MoveNone;

          if (value < singularBeta) {
            singularFound = true;
            extension = !PvNode && value < singularBeta - 75 && ss->doubleExtensions <= 2 ? 2 : 1;
          } else if (!PvNode) {
            // Multi-cut: more than one move beats beta even without the table move.
            if (singularBeta >= beta) return singularBeta;
            extension = ttValue >= beta && (ss - 1)->moveCount > 1 && !cycleFlag ? -2 : 0;
          } else
            extension = 0;
        }
      }

      // The check extension only ever raises an extension.
      if (!singularFound && givesCheck && depth > 6 && std::abs(ss->staticEval) > 100)
        extension = std::max(extension, 1);

      ss->doubleExtensions = (ss - 1)->doubleExtensions + (extension == 2 ? 1 : 0);
      const Depth newDepth = depth - 1 + extension;

      // Step 5. Make the move.
      ss->currentMove = move;
      ss->contHistory =
          &thisThread->continuationHistory[ss->inCheck][captureOrPromotion][movedPiece][to];
      prefetch(TT.first_entry(pos.key_after(move)));
      pos.do_move(move, st, givesCheck);

      // Step 6. On protected even plies a king in danger keeps the move at full depth.
      bool noLMR = depth < 3;
      if (ss->ply % 2 == 0 && thisThread->rootDepth >= 11 && ss->ply <= 6)
        noLMR = depth < 3 || pos.king_danger();

      // Step 7. Late-move reduction.
      bool doFullDepthSearch;
      bool didLMR = false;
      int deeper = 0;

      if (!rootNode && !cycleFlag && !noLMR && moveCount > 1 &&
          thisThread->selDepth > thisThread->rootDepth / 3 &&
          (PvNode ? !captureOrPromotion && ss->ply > 1
                  : !captureOrPromotion || (cutNode && (ss - 1)->moveCount > 1))) {
        int r = lmr_reduction(improving, depth, moveCount, alpha, beta, thisThread->rootDelta,
                              rangeReduction);

        if (!PvNode) {
          if (ss->wasPv) r -= 2;
          if (cutNode)
            r += 1 + ((ss - 1)->moveCount < 14 ? 1 : 0) - (move == ss->killers[0] ? 2 : 0);
          else
            r -= (ss - 1)->moveCount > 13 ? 1 : 0;
        } else {
          if (bestMoveCount < 4) r -= 1;
          if (ss->wasPv && !likelyFailLow) r -= 2;
          r -= (ss - 1)->moveCount > 13 ? 1 : 0;
        }

        if (ttCapture) r += 1;

        ss->historyScore = thisThread->butterflyHistory[us][from_to(move)] +
                           (*contHist[0])[movedPiece][to] + (*contHist[1])[movedPiece][to] +
                           (*contHist[3])[movedPiece][to] - 4923;
        r -= ss->historyScore / 14721;

        const int cap = !PvNode ? (r < -1 ? (moveCount <= 5 ? newDepth + 1
                                                            : newDepth + (cutNode && moveCount <= 7 ? 1 : 0))
                                          : newDepth)
                                : newDepth + (r < -1 && (moveCount <= 5 || depth > 6) ? 1 : 0);
        const Depth d = newDepth - r < 1 ? 1 : std::min(newDepth - r, cap);

        value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, d, true);

        if (ss->staticEval - value < 30 && depth > 7) rangeReduction++;

        doFullDepthSearch = d < newDepth && value > alpha;
        deeper = value > alpha + 88 ? 1 : 0;
        didLMR = true;
      } else
        doFullDepthSearch = !PvNode || moveCount > 1;

      // Step 8. Full-depth null-window search.
      if (doFullDepthSearch) {
        value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, newDepth + deeper,
                               PvNode ? true : !cutNode);

        if (didLMR && !captureOrPromotion) {
          int bonus = value > alpha ? history_bonus(newDepth) : -history_bonus(newDepth);
          update_continuation_histories(ss, movedPiece, to, bonus);
        }
      }

      // Step 9. Full-window search for the first move and for moves inside the window.
      if (PvNode &&
          (moveCount == 1 || (rootNode ? value > alpha : value > alpha && value < beta))) {
        pv[0] = MoveNone;
        (ss + 1)->pv = pv;
        const Depth cap = rootNode ? thisThread->rootDepth : entryDepth + 1;
        value = -search<PV>(pos, ss + 1, -beta, -alpha, std::min(newDepth, cap), false);
      }

      // Step 10. Undo.
      pos.undo_move(move);
    }

    // Step 11. After a stop nothing below can be trusted.
    if (Threads.stop.load(Relaxed)) return ValueDraw;

    // Step 12. Root bookkeeping.
    if (rootNode) {
      RootMove& rm = *std::find(thisThread->rootMoves.begin(), thisThread->rootMoves.end(), move);

      rm.averageScore = std::abs(value) >= 19760 || rm.averageScore == -ValueInfinite
                            ? value
                            : (rm.averageScore + 2 * value) / 3;

      if (moveCount == 1 || value > alpha) {
        rm.score = value;
        rm.selDepth = thisThread->selDepth;
        rm.pv.resize(1);
        if (const Move* m = (ss + 1)->pv)
          for (; *m != MoveNone; ++m) rm.pv.push_back(*m);

        // Counted only for the first PV line: the time decision watches its stability.
        if (moveCount > 1 && !thisThread->pvIdx) thisThread->bestMoveChanges.fetch_add(1, Relaxed);
      } else
        rm.score = -ValueInfinite;
    }

    // Step 13.
    if (value > bestValue) {
      bestValue = value;

      if (value > alpha) {
        bestMove = move;

        if (PvNode) update_pv(ss->pv, move, (ss + 1)->pv);

        if (value >= beta) break;

        alpha = value;
        bestMoveCount++;
      }
    }

    // Step 14. Remember the moves that did not make it, for the statistics.
    if (move != bestMove) {
      if (captureOrPromotion && captureCount < 32)
        capturesSearched[captureCount++] = move;
      else if (!captureOrPromotion && quietCount < 64)
        quietsSearched[quietCount++] = move;
    }
  }

  // End of the node.
  if (!moveCount)
    bestValue = excludedMove ? alpha : ss->inCheck ? mated_in(ss->ply) : ValueDraw;
  else if (bestMove)
    update_all_stats(pos, ss, bestMove, bestValue, beta, prevSq, quietsSearched, quietCount,
                     capturesSearched, captureCount, depth);
  else if (!priorCapture && (PvNode || depth >= 3)) {
    // The previous move refuted everything here: reward it.
    int k = PvNode || cutNode || bestValue < alpha - 94 * depth ? 2 : 1;
    update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq, k * history_bonus(depth));
  }

  if (bestValue <= alpha)
    ss->wasPv = ss->wasPv || ((ss - 1)->wasPv && depth > 3);
  else if (depth > 3)
    ss->wasPv = ss->wasPv && (ss + 1)->wasPv;

  if (excludedMove) return bestValue;

  if (!(rootNode && thisThread->pvIdx))
    tte->save(posKey, to_tt_value(bestValue, ss->ply), ss->wasPv,
              bestValue >= beta          ? BoundLower
              : PvNode && bestMove != MoveNone ? BoundExact
                                               : BoundUpper,
              depth, bestMove, ss->staticEval);

  return bestValue;
}

// ---------------------------------------------------------------------------
// The quiescence search

template <NodeType nodeType>
Value qsearch(Position& pos, Stack* ss, Value alpha, Value beta, Depth depth) {
  constexpr bool PvNode = nodeType == PV;

  Move pv[MaxPly + 1];
  StateInfo st;

  // Step 1.
  if (PvNode) {
    (ss + 1)->pv = pv;
    ss->pv[0] = MoveNone;
  }

  Thread* thisThread = pos.this_thread();

  // Step 2.
  ss->inCheck = bool(pos.checkers());
  thisThread->nodes.store(thisThread->nodes.load(Relaxed) + 1, Relaxed);  // only this thread writes it

  // Step 3. Upcoming repetition.
  bool cycleFlag = false;
  if (pos.has_repetition_cycle(ss->ply)) {
    if (beta <= ValueDraw) return ValueDraw;
    alpha = std::max(alpha, ValueDraw);
    cycleFlag = true;
  }

  // Step 4.
  if (pos.is_draw(ss->ply)) return ValueDraw;
  if (ss->ply >= MaxPly) return !ss->inCheck ? Eval::evaluate(pos) : ValueDraw;

  // Step 5.
  if (alpha >= mate_in(ss->ply + 1)) return mate_in(ss->ply + 1);

  // Step 6. Table probe.
  const Key posKey = pos.hash_key();
  const Depth ttDepth = ss->inCheck || depth >= DepthQsChecks ? DepthQsChecks : DepthQsNoChecks;
  TTEntry* tte = TT.probe(posKey, ss->ttHit);
  const Value ttValue =
      ss->ttHit ? from_tt_value(tte->value(), ss->ply, pos.rule50_count()) : ValueNone;
  const Move ttMove = ss->ttHit ? tte->move() : MoveNone;
  const Bound ttBound = ss->ttHit ? tte->bound() : BoundNone;
  const Depth storedDepth = ss->ttHit ? tte->depth() : DepthNone;
  const bool pvHit = ss->ttHit && tte->is_pv();

  // Step 7. Table cutoff.
  if (!PvNode && ss->ttHit && pos.rule50_count() <= 87 && !cycleFlag && ttValue != ValueNone &&
      storedDepth >= ttDepth && (beta <= 0 || ttValue != ValueDraw) &&
      (ttBound & (ttValue >= beta ? BoundLower : BoundUpper)))
    return ttValue;

  // Step 8. Static evaluation and stand pat.
  Value bestValue, futilityBase;

  if (ss->inCheck) {
    ss->staticEval = ValueNone;
    bestValue = futilityBase = -ValueInfinite;
  } else {
    Value e;
    if (ss->ttHit) {
      e = tte->eval();
      if (e == ValueNone) e = Eval::evaluate(pos);
      if (ttValue != ValueNone && (ttMove || e >= ttValue) &&
          (ttBound & (ttValue > e ? BoundLower : BoundUpper)))
        e = ttValue;
    } else
      // After a null move the evaluation is the parent's, seen from this side.
      e = (ss - 1)->currentMove == MoveNull ? -(ss - 1)->staticEval : Eval::evaluate(pos);

    e = damped_eval(e, pos.rule50_count(), cycleFlag);
    bestValue = ss->staticEval = e;

    if (bestValue >= beta) {
      if (!ss->ttHit)
        tte->save(posKey, to_tt_value(bestValue, ss->ply), false, BoundLower, DepthNone, MoveNone,
                  bestValue);
      return bestValue;
    }

    if (PvNode) alpha = std::max(alpha, bestValue);
    futilityBase = bestValue + 155;
  }

  // Step 9. The move loop.
  const PieceSquareHistory* contHist[] = {(ss - 1)->contHistory, (ss - 2)->contHistory, nullptr,
                                          (ss - 4)->contHistory, nullptr, (ss - 6)->contHistory};

  MovePicker mp(pos, ttMove, depth, &thisThread->butterflyHistory, &thisThread->captureHistory,
                contHist, to_sq((ss - 1)->currentMove));

  Move move, bestMove = MoveNone;
  int moveCount = 0;

  while ((move = mp.next_move()) != MoveNone) {
    const bool givesCheck = pos.gives_check(move);
    const bool captureOrPromotion = pos.capture_or_promotion(move);
    const Piece movedPiece = pos.moved_piece(move);
    const Square to = to_sq(move);

    if (!PvNode) {
      moveCount++;

      if (bestValue > ValueTbLossInMaxPly) {
        if (type_of(move) != Promotion && futilityBase > -ValueKnownWin && !givesCheck) {
          if (moveCount > 2) continue;

          Value futilityValue = futilityBase + PieceValue[EG][pos.piece_on(to)];
          if (futilityValue <= alpha) {
            bestValue = std::max(bestValue, futilityValue);
            continue;
          }

          if (futilityBase <= alpha && !pos.see_ge(move, 1)) {
            bestValue = std::max(bestValue, futilityBase);
            continue;
          }
        }

        if (!pos.see_ge(move, 0)) continue;
      }
    }

    ss->currentMove = move;
    ss->contHistory =
        &thisThread->continuationHistory[ss->inCheck][captureOrPromotion][movedPiece][to];
    prefetch(TT.first_entry(pos.key_after(move)));

    // Quiet checks and evasions that both recent replies dislike are not worth it.
    if (!PvNode && bestValue > ValueTbLossInMaxPly && !captureOrPromotion &&
        (*contHist[0])[movedPiece][to] < 0 && (*contHist[1])[movedPiece][to] < 0)
      continue;

    pos.do_move(move, st, givesCheck);
    Value value = -qsearch<nodeType>(pos, ss + 1, -beta, -alpha, depth - 1);
    pos.undo_move(move);

    // The value that beat beta is the one returned and stored.
    if (value > bestValue) {
      bestValue = value;

      if (value > alpha) {
        bestMove = move;

        if (PvNode) update_pv(ss->pv, move, (ss + 1)->pv);

        if (value >= beta) break;

        alpha = value;
      }
    }
  }

  // Step 10. In check without an evasion: mated.
  if (ss->inCheck && bestValue == -ValueInfinite) return mated_in(ss->ply);

  // Step 11.
  tte->save(posKey, to_tt_value(bestValue, ss->ply), pvHit,
            bestValue >= beta ? BoundLower : BoundUpper, ttDepth, bestMove, ss->staticEval);

  return bestValue;
}

}  // namespace

Value Search::search_node(Position& pos, Value alpha, Value beta, Depth depth, int ply,
                          bool pvNode) {
  Thread* th = pos.this_thread();
  ply = std::clamp(ply, 0, MaxPly);

  Stack stack[MaxPly + 10];
  std::memset(static_cast<void*>(stack), 0, sizeof(stack));
  Stack* root = stack + 7;
  Stack* ss = root + ply;
  Move pv[MaxPly + 1] = {};

  for (Stack* s = stack; s < root; ++s) s->contHistory = &th->continuationHistory[0][0][0][0];
  // The records between the root and the node hold no move, like those before it.
  for (Stack* s = root; s < ss; ++s) s->contHistory = &th->continuationHistory[0][0][0][0];
  for (int i = 0; i <= MaxPly + 2; ++i) (root + i)->ply = i;
  ss->pv = pv;

  return pvNode ? ::Torvane::search<PV>(pos, ss, alpha, beta, depth, false)
                : ::Torvane::search<NonPV>(pos, ss, alpha, beta, depth, false);
}

// ---------------------------------------------------------------------------
// Ponder move and "info" lines

bool RootMove::extract_ponder_from_tt(Position& pos) {
  if (pv[0] == MoveNone) return false;

  StateInfo st;
  pos.do_move(pv[0], st);

  bool ttHit;
  TTEntry* tte = TT.probe(pos.hash_key(), ttHit);
  if (ttHit) {
    // The entry may belong to another position: only a legal move is taken.
    Move m = tte->move();
    if (MoveList<Legal>(pos).contains(m)) pv.push_back(m);
  }

  pos.undo_move(pv[0]);
  return pv.size() > 1;
}

std::string UCI::pv(const Position& pos, Depth depth, Value alpha, Value beta) {
  std::ostringstream ss;
  const Thread* th = pos.this_thread();
  const RootMoves& rootMoves = th->rootMoves;
  const std::size_t pvIdx = th->pvIdx;
  const std::int64_t elapsed = Time.elapsed() + 1;
  const std::size_t multiPV = std::min(multipv_option(), rootMoves.size());
  const std::uint64_t nodesSearched = Threads.nodes_searched();
  const bool rootInTB = Tablebases::RootInTB;
  const std::uint64_t tbHits = Threads.tb_hits() + (rootInTB ? rootMoves.size() : 0);
  bool first = true;

  for (std::size_t i = 0; i < multiPV; ++i) {
    const RootMove& rm = rootMoves[i];
    const bool updated = rm.score != -ValueInfinite;

    if (depth == 1 && !updated && i > 0) continue;

    const Depth d = updated ? depth : std::max(1, depth - 1);
    Value v = updated ? rm.score : rm.previousScore;
    if (v == -ValueInfinite) v = ValueZero;

    const bool tb = rootInTB && std::abs(v) < 19760;
    if (tb) v = rm.tbScore;

    if (!first) ss << "\n";
    first = false;

    ss << "info depth " << d << " seldepth " << rm.selDepth << " multipv " << i + 1 << " score "
       << UCI::value(v, rm.previousScore);

    if (bool(double(Options["UCI_ShowWDL"]))) ss << UCI::wdl(v, pos.game_ply());

    if (i == pvIdx && !tb) ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

    ss << " nodes " << nodesSearched << " nps " << nodesSearched * 1000 / std::uint64_t(elapsed);

    if (elapsed > 1000) ss << " hashfull " << TT.hashfull();

    ss << " tbhits " << tbHits << " time " << elapsed << " pv";

    for (Move m : rm.pv) ss << " " << UCI::move(m, pos.is_chess960());
  }

  return ss.str();
}

}  // namespace Torvane
