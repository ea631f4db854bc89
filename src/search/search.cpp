#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "search/constants.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/settings.h"
#include "search/strength.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

namespace Torvane {

namespace Search {

LimitsType Limits;
Settings Config;
Reporter Report;
int Reductions[256];

}  // namespace Search

using namespace Search;

namespace {

enum NodeType { NonPV, PV, Root };

constexpr std::memory_order Relaxed = std::memory_order_relaxed;

// Atomic, so this is safe while "setoption" runs.
std::size_t multipv_option() { return Config.multiPV.load(Relaxed); }

// From this many moves on, a non-PV node prunes the rest of its quiet moves.
constexpr int move_count_limit(bool improving, Depth d) {
  return improving ? d * d + MoveCountBase : (d * d + MoveCountBase) >> 1;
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

// The evaluation reads the tables and the last root result of the thread that
// searches; the tables are the evaluation's, the thread only owns them.
Value evaluate(const Position& pos) {
  Thread* th = pos.this_thread();
  if (!th) return Eval::evaluate(pos);
  return Eval::evaluate(pos, Eval::Context{th->materialTable, th->pawnsTable, th->bestValue});
}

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
  for (int i = 1; i < 256; ++i)
    Reductions[i] = int((ReductionScale + threadTerm) * std::log(double(i)));
}

void Search::clear() {
  Threads.wait_until_idle();
  Time.availableNodes = 0;
  TT.clear();
  Threads.clear();
  const int found = Tablebases::init(Config.syzygyPath);
  if (found >= 0 && Report.tablebasesFound) Report.tablebasesFound(found);
}

Value Search::tb_value(int wdl, int ply, int ourPieces, int theirPieces, bool useRule50) {
  const int drawScore = useRule50 ? 1 : 0;
  if (wdl < -drawScore) return -TbWinValue + (ply * PawnValueEg) / 100 + PawnValueEg * ourPieces;
  if (wdl > drawScore) return TbWinValue - (ply * PawnValueEg) / 100 - PawnValueEg * theirPieces;
  return wdl < 0 ? TbBlessedLossValue : 0;
}

Value Search::damped_eval(Value e, int halfmoveClock, bool cycle) {
  const int f = std::max(100 - halfmoveClock, 0);
  e = f * e / 100;
  return cycle ? e * f / 100 : e;
}

Depth Search::null_move_depth(Depth depth, Value eval, Value beta) {
  return depth - depth / NullMoveDepthDivisor -
         std::min((eval - beta) / NullMoveEvalDivisor, NullMoveMaxEvalPlies) - NullMoveReduction;
}

int Search::lmr_reduction(bool improving, Depth d, int moveCount, Value alpha, Value beta,
                          Value rootDelta, int rangeReduction) {
  const int p = Reductions[d] * Reductions[moveCount];
  return (p - (beta - alpha) * ReductionUnit / std::max(rootDelta, 1) + ReductionOffset) /
             ReductionUnit +
         (!improving && p > ReductionNotImprovingProduct ? 1 : 0) +
         (rangeReduction > ReductionRangeCount ? 1 : 0);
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
    nodes.store(Report.perft ? Report.perft(rootPos, Limits.perft, &Threads.stop)
                             : perft(rootPos, Limits.perft, &Threads.stop),
                Relaxed);
    return;
  }

  Color us = rootPos.side_to_move();
  Time.init(Limits, us, rootPos.game_ply());
  Strength.begin(Limits, rootPos);
  TT.new_search();
  outcome = Search::Outcome();
  // Its one job besides the message is to stop a search without its network,
  // which a program that searches silently has made sure of when it set up.
  if (!Limits.silent && Report.searchStart) Report.searchStart();

  if (rootMoves.empty()) {
    rootMoves.emplace_back(MoveNone);
    if (!Limits.silent && Report.noMoves)
      Report.noMoves(rootPos.checkers() ? -ValueMate : ValueDraw);
  } else {
    Threads.start_searching();
    Thread::search();
  }
  Threads.allow_stop();  // nothing to search, or a search that ended by itself

  // In ponder and infinite mode the search never ends by itself: it waits for
  // "stop" or "ponderhit". A limited search that ended at its budget waits too.
  while ((!Threads.stop.load() || (Strength.holding() && !Threads.stop_requested())) &&
         (ponder.load() || Limits.infinite))
    std::this_thread::yield();

  Threads.stop = true;
  Threads.wait_for_search_finished();

  if (Limits.npmsec) Time.update_available_nodes(Limits, us, Threads.nodes_searched());

  // A limited search plays one of the main thread's lines: no vote.
  Thread* bestThread = this;
  if (multipv_option() == 1 && !Limits.depth && !Strength.active() &&
      rootMoves[0].pv[0] != MoveNone)
    bestThread = Threads.get_best_thread();

  bestPreviousScore = bestThread->rootMoves[0].score;
  bestPreviousAverageScore = bestThread->rootMoves[0].averageScore;

  // Show the line that is played when another thread's vote won.
  if (bestThread != this)
    report_pv(*bestThread, bestThread->completedDepth, -ValueInfinite, ValueInfinite);

  RootMove* played = &bestThread->rootMoves[0];
  if (Strength.active())
    if (RootMove* chosen = Strength.choose()) played = chosen;
  RootMove& best = *played;
  // The ponder move is looked up in the table even when nobody reads it: the
  // lookup refreshes the entry's age, which the next search's replacements see.
  const bool ponderMove = best.pv.size() > 1 || best.extract_ponder_from_tt(rootPos);
  if (Limits.silent) {
    outcome.best = best.pv[0];
    outcome.nodes = Threads.nodes_searched();
    return;
  }
  if (Report.bestmove)
    Report.bestmove(best.pv[0], ponderMove ? best.pv[1] : MoveNone, rootPos.is_chess960());
}

void MainThread::report_pv(const Thread& th, Depth depth, Value alpha, Value beta) {
  if (!Limits.silent) {
    if (Report.pv) Report.pv(th.rootPos, depth, alpha, beta);
    return;
  }
  // The first line's score exactly as UCI::pv chooses it.
  const RootMove& rm = th.rootMoves[0];
  Value v = rm.score != -ValueInfinite ? rm.score : rm.previousScore;
  if (v == -ValueInfinite) v = ValueZero;
  if (Tablebases::RootInTB && std::abs(v) < ValueDecisive) v = rm.tbScore;
  outcome.scored = true;
  outcome.score = v;
  outcome.previousScore = rm.previousScore;
}

Search::Outcome Search::search_silently(Position& pos, StateListPtr& states, LimitsType limits) {
  limits.silent = true;
  Threads.start_thinking(pos, states, limits);
  Threads.main()->wait_for_search_finished();
  return Threads.main()->outcome;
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

  std::size_t multiPV = std::min(Strength.lines(multipv_option()), rootMoves.size());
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

      if (rootDepth >= AspirationMinDepth) {
        Value prev = rootMoves[pvIdx].averageScore;
        delta = AspirationDelta + int((unsigned(prev) * unsigned(prev)) / AspirationScoreDivisor);
        alpha = std::max(prev - delta, -ValueInfinite);
        beta = std::min(prev + delta, ValueInfinite);
      }

      while (true) {
        bestValue = ::Torvane::search<Root>(rootPos, ss, alpha, beta, rootDepth, false);

        // Moves that failed low in this window carry -ValueInfinite and sort last.
        std::stable_sort(rootMoves.begin() + pvIdx, rootMoves.begin() + pvLast);

        if (Threads.stop.load(Relaxed)) break;

        if (mainThread && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
            Time.elapsed() > InfoDelayMs)
          mainThread->report_pv(*this, rootDepth, alpha, beta);

        if (bestValue <= alpha) {
          beta = (alpha + beta) / 2;
          alpha = std::max(bestValue - delta, -ValueInfinite);
          if (mainThread) mainThread->stopOnPonderhit = false;
        } else if (bestValue >= beta)
          beta = std::min(bestValue + delta, ValueInfinite);
        else
          break;

        delta += delta / 4 + AspirationGrowth;
      }

      std::stable_sort(rootMoves.begin() + pvFirst, rootMoves.begin() + pvIdx + 1);

      if (mainThread &&
          (Threads.stop.load(Relaxed) || pvIdx + 1 == multiPV || Time.elapsed() > InfoDelayMs))
        mainThread->report_pv(*this, rootDepth, alpha, beta);
    }

    if (!Threads.stop.load(Relaxed)) {
      completedDepth = rootDepth;
      if (mainThread && Strength.active())
        Strength.record(rootMoves, multiPV, Threads.nodes_searched());
    }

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
      double fallingEval =
          (FallingEvalBase +
           FallingEvalAverageWeight * (mainThread->bestPreviousAverageScore - bestValue) +
           FallingEvalIterationWeight * (mainThread->iterValue[iterIdx] - bestValue)) /
          FallingEvalDivisor;
      fallingEval = std::clamp(fallingEval, FallingEvalMin, FallingEvalMax);

      timeReduction = lastBestMoveDepth + StableBestMoveDepths < completedDepth
                          ? TimeReductionStable
                          : TimeReductionUnstable;
      double reduction = (TimeReductionCarry + mainThread->previousTimeReduction) /
                         (TimeReductionDivisor * timeReduction);
      double bestMoveInstability =
          InstabilityBase +
          std::max(1.0, InstabilityDepthBase - InstabilityDepthScale / rootDepth) *
              totBestMoveChanges / double(Threads.size());
      double totalTime = reduction * (fallingEval * double(Time.optimum())) * bestMoveInstability;

      if ((rootMoves.size() == 1 && Time.elapsed() > Time.optimum() / SingleMoveTimeDivisor) ||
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
// Pieces of the node search

// The node's slot in the table and what it held; all empty on a miss. At the
// root the move is the current PV move instead.
struct TtData {
  TTEntry* entry;
  Key key;  // a search without one move has a key of its own
  Value value;
  Move move;
  Bound bound;
  Depth depth;
  bool capture;  // the move is a capture or a promotion
};

// The move the loop is searching, with what its steps ask about it.
struct MoveInfo {
  Move move;
  Piece piece;
  Square to;
  bool capture;  // capture or promotion
  bool givesCheck;
};

// Deep searches take more care around the kings (from CarefulRootDepth): at the
// root side's first plies, and at every node of its opponent.
bool careful_for_root_side(const Thread* th, const Stack* ss) {
  return th->rootDepth >= CarefulRootDepth && ss->ply % 2 == 0 && ss->ply <= CarefulMaxPly;
}

bool careful_for_opponent(const Thread* th, const Stack* ss) {
  return th->rootDepth >= CarefulRootDepth && ss->ply % 2 == 1;
}

// A careful root-side node reached through first moves only: each of the
// opponent's moves on the way was the first it tried.
bool on_protected_path(const Thread* th, const Stack* ss) {
  return careful_for_root_side(th, ss) && (ss - 1)->moveCount <= 1 && (ss - 3)->moveCount <= 1 &&
         (ss - 5)->moveCount <= 1;
}

// A stored score can stand for the node's when its bound points the right way.
bool tt_bound_holds(Bound b, Value ttValue, Value beta) {
  return b & (ttValue >= beta ? BoundLower : BoundUpper);
}

// The stored evaluation (computed when there is none), replaced by the stored
// score when its bound says that the score is the better estimate.
Value eval_from_tt(Position& pos, const TTEntry* tte, Value ttValue, Move ttMove, Bound ttBound) {
  Value e = tte->eval();
  if (e == ValueNone) e = evaluate(pos);
  if (ttValue != ValueNone && (ttMove || e >= ttValue) &&
      (ttBound & (ttValue > e ? BoundLower : BoundUpper)))
    e = ttValue;
  return e;
}

PieceSquareHistory* continuation_of(Thread* th, const Stack* ss, bool capture, Piece pc,
                                    Square to) {
  return &th->continuationHistory[ss->inCheck][capture][pc][to];
}

// The move's continuation histories one, two and four plies back.
int continuation_sum(const PieceSquareHistory* const* contHist, Piece pc, Square to) {
  return (*contHist[0])[pc][to] + (*contHist[1])[pc][to] + (*contHist[3])[pc][to];
}

// PV nodes search the first move, and every move that lands inside the window
// (at the root: above alpha), again with the full window.
template <bool PvNode, bool rootNode>
bool needs_full_window(int moveCount, Value value, Value alpha, Value beta) {
  return PvNode && (moveCount == 1 || (rootNode ? value > alpha : value > alpha && value < beta));
}

// Null move with verification: the side to move passes, and when even then a
// reduced search beats beta, the node very likely does. Returns the node's
// score, or ValueNone when the null move does not cut.
Value null_move_search(Position& pos, Stack* ss, StateInfo& st, Value beta, Depth depth,
                       bool cutNode, Value eval, int improvement, bool kingDanger,
                       const TtData& tt) {
  Thread* th = pos.this_thread();

  if ((ss - 1)->currentMove == MoveNull || beta >= ValueTbWinInMaxPly ||
      (ss - 1)->historyScore > NullMoveMaxHistory || eval < beta ||
      eval < beta - NullMoveDepthMargin * depth - improvement / NullMoveImprovementDivisor +
                 NullMoveMarginBase ||
      !pos.non_pawn_material(pos.side_to_move()) || kingDanger ||
      (careful_for_opponent(th, ss) && MoveList<Legal>(pos).size() < NullMoveMinLegalMoves))
    return ValueNone;

  const Depth nd = null_move_depth(depth, eval, beta);

  // A deep enough upper bound below beta says that the null move would fail.
  if ((tt.bound & BoundUpper) && depth >= NullMoveTtSkipDepth && tt.value < beta && tt.depth >= nd)
    return ValueNone;

  ss->currentMove = MoveNull;
  ss->contHistory = &th->continuationHistory[0][0][0][0];

  pos.make_null_move(st);
  Value nullValue = -search<NonPV>(pos, ss + 1, -beta, -beta + 1, nd, !cutNode);
  pos.unmake_null_move();

  if (nullValue < beta) return ValueNone;

  // A mate found by passing proves nothing.
  nullValue = std::min(nullValue, ValueTbWinInMaxPly);

  if (std::abs(beta) < ValueKnownWin && depth <= NullMoveQsVerifyMaxDepth &&
      qsearch<NonPV>(pos, ss, beta - 1, beta, 0) >= beta)
    return nullValue;

  th->verifying = true;
  const Value v = search<NonPV>(pos, ss, beta - 1, beta, nd, false);
  th->verifying = false;
  return v >= beta ? nullValue : ValueNone;
}

// ProbCut: a good capture that beats beta by a margin at reduced depth very
// likely beats it at full depth. Returns the node's score, or ValueNone when no
// capture cuts.
Value probcut(Position& pos, Stack* ss, StateInfo& st, Value beta, Depth depth, bool cutNode,
              bool improving, Move excludedMove, const TtData& tt) {
  if (depth < ProbCutMinDepth || std::abs(beta) >= ValueTbWinInMaxPly ||
      (ss->ttHit && tt.depth >= depth - ProbCutTtDepth))
    return ValueNone;

  Thread* th = pos.this_thread();
  const Value pcBeta = beta + ProbCutMargin - (improving ? ProbCutImprovingMargin : 0);
  MovePicker mp(pos, tt.move, pcBeta - ss->staticEval, &th->captureHistory);
  const bool savedPv = ss->wasPv;
  ss->wasPv = false;

  Move move;
  while ((move = mp.next_move()) != MoveNone) {
    if (move == excludedMove) continue;

    ss->currentMove = move;
    ss->contHistory = continuation_of(th, ss, true, pos.moved_piece(move), to_sq(move));

    pos.do_move(move, st);
    Value value = -qsearch<NonPV>(pos, ss + 1, -pcBeta, -pcBeta + 1, 0);
    if (value >= pcBeta)
      value = -search<NonPV>(pos, ss + 1, -pcBeta, -pcBeta + 1, depth - ProbCutReduction, !cutNode);
    pos.undo_move(move);

    if (value >= pcBeta) {
      tt.entry->save(tt.key, to_tt_value(value, ss->ply), savedPv, BoundLower,
                     depth - ProbCutTtDepth, move, ss->staticEval);
      return value;
    }
  }
  ss->wasPv = savedPv;
  return ValueNone;
}

// Whether a move of a non-PV node is dropped unsearched, judged at lmrDepth, the
// depth a late-move reduction would leave it: quiet moves with poor histories or
// no hope of reaching alpha, and moves that lose material in exchanges.
bool prune_move(const Position& pos, const Stack* ss, const MoveInfo& m, Depth depth, int lmrDepth,
                Value alpha, const PieceSquareHistory* const* contHist) {
  const Thread* th = pos.this_thread();

  if (!m.capture && !m.givesCheck) {
    const int h = continuation_sum(contHist, m.piece, m.to);

    if (lmrDepth < ContinuationPruneMaxDepth && h < -ContinuationPruneMargin * (depth - 1))
      return true;

    if (lmrDepth < QuietFutilityMaxDepth && !ss->inCheck &&
        ss->staticEval + QuietFutilityDepthMargin * lmrDepth +
                (h + th->butterflyHistory[pos.side_to_move()][from_to(m.move)]) /
                    QuietFutilityHistoryDivisor +
                QuietFutilityBase <=
            alpha &&
        h + (*contHist[5])[m.piece][m.to] / 3 < QuietFutilityMaxHistory)
      return true;

    return !pos.see_ge(m.move, -QuietSeeMargin * lmrDepth * (lmrDepth + 1));
  }

  const Piece captured = pos.piece_on(m.to);
  if (captured != NO_PIECE && lmrDepth < CaptureFutilityMaxDepth && !m.givesCheck && !ss->inCheck &&
      ss->staticEval + CaptureFutilityDepthMargin * lmrDepth + PieceValue[EG][captured] +
              th->captureHistory[m.piece][m.to][type_of(captured)] / CaptureFutilityHistoryDivisor +
              CaptureFutilityBase <
          alpha)
    return true;

  return !pos.see_ge(m.move, -CaptureSeeMargin * depth);
}

// The extension of one move, in plies (negative: a reduction). Below the root the
// table move is tested for being singular, the only move that holds the node;
// when the node beats beta even without it (a multi-cut), the node's score goes
// into cutValue and the extension does not matter.
template <bool PvNode, bool rootNode>
int extension(Position& pos, Stack* ss, const MoveInfo& m, Depth depth, Value beta, bool cutNode,
              bool cycleFlag, bool entryPv, Move excludedMove, const TtData& tt, Value& cutValue) {
  int ext = 0;
  bool singular = false;

  if (!rootNode) {
    const bool singularCandidate = tt.depth >= depth - SingularTtDepth && (tt.bound & BoundLower) &&
                                   std::abs(beta) < ValueTbWinInMaxPly && tt.value != ValueNone &&
                                   m.move == tt.move && !excludedMove;
    bool trySingular = false;

    // Short searches near a repetition extend twice.
    if (!PvNode) {
      if (cycleFlag && depth < CycleExtensionMaxDepth)
        ext = ss->doubleExtensions < MaxDoubleExtensions ? 2 : 0;
      else
        trySingular = depth >= SingularMinDepth && singularCandidate;
    } else {
      // The double-extension cap holds on the PV too: without it a drawn
      // ending full of repetitions never shrinks its depth along the PV.
      if (cycleFlag && ss->doubleExtensions < MaxDoubleExtensions &&
          ((ss - 1)->moveCount < 2 || depth <= CyclePvExtensionMaxDepth))
        ext = 2;
      else
        trySingular =
            depth >= SingularMinDepth + (entryPv ? SingularPvExtraDepth : 0) && singularCandidate;
    }

    if (trySingular) {
      const Value singularBeta =
          std::max(tt.value - SingularMarginPerPly * depth, ValueTbLossInMaxPly);
      ss->excludedMove = m.move;
      const Value value = search<NonPV>(pos, ss, singularBeta - 1, singularBeta, (depth - 1) / 2,
                                        PvNode ? false : cutNode);
      ss->excludedMove = MoveNone;

      if (value < singularBeta) {
        singular = true;
        ext = !PvNode && value < singularBeta - DoubleExtensionMargin &&
                      ss->doubleExtensions <= DoubleExtensionsForSingular
                  ? 2
                  : 1;
      } else if (!PvNode) {
        // Multi-cut: more than one move beats beta even without the table move.
        if (singularBeta >= beta) {
          cutValue = singularBeta;
          return 0;
        }
        ext = tt.value >= beta && (ss - 1)->moveCount > 1 && !cycleFlag ? -2 : 0;
      } else
        ext = 0;
    }
  }

  // The check extension only ever raises an extension.
  if (!singular && m.givesCheck && depth > CheckExtensionDepth &&
      std::abs(ss->staticEval) > CheckExtensionEval)
    ext = std::max(ext, 1);

  return ext;
}

// The node's own terms of a move's late-move reduction: PV or not, cut node or
// not, how late the move before it came, and a capture as table move.
template <bool PvNode>
int node_reduction(const Stack* ss, Move move, bool cutNode, int bestMoveCount, bool likelyFailLow,
                   bool ttCapture) {
  int r = 0;
  if (!PvNode) {
    if (ss->wasPv) r -= 2;
    if (cutNode)
      r += 1 + ((ss - 1)->moveCount < CutNodeEarlyParentMoves ? 1 : 0) -
           (move == ss->killers[0] ? 2 : 0);
    else
      r -= (ss - 1)->moveCount > LateParentMoveCount ? 1 : 0;
  } else {
    if (bestMoveCount < PvBestMoveCountLimit) r -= 1;
    if (ss->wasPv && !likelyFailLow) r -= 2;
    r -= (ss - 1)->moveCount > LateParentMoveCount ? 1 : 0;
  }
  if (ttCapture) r += 1;
  return r;
}

// How far a reduced search may go: the normal depth, or one ply beyond it for an
// early move whose reduction came out negative (a strong history).
template <bool PvNode>
Depth reduction_cap(bool cutNode, int r, int moveCount, Depth depth, Depth newDepth) {
  if (r >= NegativeReduction) return newDepth;
  if (PvNode) return newDepth + (moveCount <= EarlyMoveCount || depth > PvExtraPlyDepth ? 1 : 0);
  if (moveCount <= EarlyMoveCount) return newDepth + 1;
  return newDepth + (cutNode && moveCount <= CutNodeEarlyMoveCount ? 1 : 0);
}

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
  // Only this thread writes its node count.
  thisThread->nodes.store(thisThread->nodes.load(Relaxed) + 1, Relaxed);
  if (PvNode && thisThread->selDepth < ss->ply + 1) thisThread->selDepth = ss->ply + 1;

  if (rootNode) thisThread->rootDelta = beta - alpha;

  // Step 3. Table probe. A search without one move has its own key.
  const Move excludedMove = ss->excludedMove;
  TtData tt;
  tt.key = pos.hash_key();
  if (excludedMove) tt.key ^= make_key(std::uint64_t(excludedMove));
  tt.entry = TT.probe(tt.key, ss->ttHit);
  tt.value = ss->ttHit ? from_tt_value(tt.entry->value(), ss->ply, pos.rule50_count()) : ValueNone;
  tt.move = rootNode    ? thisThread->rootMoves[thisThread->pvIdx].pv[0]
            : ss->ttHit ? tt.entry->move()
                        : MoveNone;
  // A torn read of an entry written by another thread can yield any move code.
  tt.capture = is_ok(tt.move) && pos.capture_or_promotion(tt.move);
  tt.bound = ss->ttHit ? tt.entry->bound() : BoundNone;
  tt.depth = ss->ttHit ? tt.entry->depth() : DepthNone;
  bool entryPv = ss->ttHit && tt.entry->is_pv();
  if (!excludedMove) ss->wasPv = PvNode || entryPv;

  bool cycleFlag = false;

  if (!rootNode) {
    // Step 4. An upcoming repetition: the side to move can at least draw.
    if (pos.has_repetition_cycle(ss->ply)) {
      if (beta > ValueDraw) {
        alpha = std::max(alpha, ValueDraw);
        cycleFlag = true;
      } else {
        tt.entry->save(tt.key, ValueDraw, ss->wasPv, BoundUpper, depth, MoveNone, ValueNone);
        return ValueDraw;
      }
    }

    // Step 5. Draws, stop, maximum ply.
    if (pos.is_draw(ss->ply)) return ValueDraw;
    if (ss->ply >= MaxPly) return !ss->inCheck ? evaluate(pos) : ValueDraw;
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
  if (!PvNode && pos.rule50_count() <= TtCutoffMaxRule50 && ss->ttHit && !cycleFlag &&
      tt.value != ValueNone && tt.depth > depth - ((thisThread->idx & 1) ? 1 : 0) &&
      !(beta > 0 && tt.value == ValueDraw) && tt_bound_holds(tt.bound, tt.value, beta)) {
    if (tt.move) {
      if (tt.value >= beta) {
        if (!tt.capture) update_quiet_stats(pos, ss, tt.move, history_bonus(depth));
        if ((ss - 1)->moveCount <= 2 && !priorCapture)
          update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq,
                                        -history_bonus(depth + 1));
      } else if (!tt.capture) {
        int penalty = -history_bonus(depth);
        thisThread->butterflyHistory[us][from_to(tt.move)] << penalty;
        update_continuation_histories(ss, pos.moved_piece(tt.move), to_sq(tt.move), penalty);
      }
    }
    return tt.value;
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
        if (std::abs(wdl) <= drawScore || !ss->ttHit ||
            (wdl < -drawScore && value + TbScoreMargin < beta) ||
            (wdl > drawScore && alpha < value - TbScoreMargin)) {
          Bound b = wdl < -drawScore ? BoundUpper : wdl > drawScore ? BoundLower : BoundExact;
          tt.entry->save(tt.key, value, ss->wasPv, b, depth, MoveNone, ValueNone);
          return value;
        }
      }
    }
  }

  // Step 10. Static evaluation; in check there is none, and nothing is pruned
  // before the move loop.
  Value eval = ValueNone;
  int improvement = 0;
  bool improving = false;
  const Depth entryDepth = depth;

  if (ss->inCheck)
    ss->staticEval = ValueNone;
  else {
    eval = ss->ttHit ? eval_from_tt(pos, tt.entry, tt.value, tt.move, tt.bound) : evaluate(pos);
    eval = damped_eval(eval, pos.rule50_count(), cycleFlag);
    ss->staticEval = eval;

    if (!ss->ttHit && !excludedMove) {
      tt.entry->save(tt.key, ValueNone, ss->wasPv, BoundNone, DepthNone, MoveNone, eval);
      entryPv = ss->wasPv;
    }

    // The opponent's last quiet move is judged by how it moved the evaluation.
    if (is_ok((ss - 1)->currentMove) && !(ss - 1)->inCheck && !priorCapture) {
      int bonus = std::clamp(-StaticEvalHistoryFactor * ((ss - 1)->staticEval + ss->staticEval),
                             -StaticEvalHistoryLimit, StaticEvalHistoryLimit);
      thisThread->butterflyHistory[~us][from_to((ss - 1)->currentMove)] << bonus;
    }

    improvement = (ss - 2)->staticEval != ValueNone   ? ss->staticEval - (ss - 2)->staticEval
                  : (ss - 4)->staticEval != ValueNone ? ss->staticEval - (ss - 4)->staticEval
                                                      : ImprovementUnknown;
    improving = improvement > 0;

    // Step 11. Internal iterative reduction: a PV node without a table move.
    if (PvNode && depth > IirDepth && !tt.move && !cycleFlag &&
        !((ss - 1)->moveCount < 2 && ss->ply % 2 == 0))
      depth -= IirReduction;

    // Step 12. Static pruning of non-PV nodes, off near repetitions, in singular
    // searches at odd plies, with decisive evaluations and inside a null-move
    // verification. With the own king in danger the shortcuts are too risky.
    if (!PvNode && !cycleFlag && !(excludedMove && ss->ply % 2 == 1) &&
        std::abs(eval) < StaticPruningMaxEval && !thisThread->verifying) {
      const bool kingDanger = careful_for_opponent(thisThread, ss) && pos.king_danger();

      // Step 13. Futility: the child is so far above beta that it will hold.
      if (depth <= FutilityMaxDepth && std::abs(alpha) < ValueKnownWin && !ss->wasPv &&
          !kingDanger && eval - FutilityMargin * (depth - (improving ? 1 : 0)) >= beta)
        return eval;

      // Step 14. Null move.
      if (Value v = null_move_search(pos, ss, st, beta, depth, cutNode, eval, improvement,
                                     kingDanger, tt);
          v != ValueNone)
        return v;

      // Step 15. ProbCut.
      if (Value v = probcut(pos, ss, st, beta, depth, cutNode, improving, excludedMove, tt);
          v != ValueNone)
        return v;
    }
  }

  // Step 16. The move loop.
  const PieceSquareHistory* contHist[] = {(ss - 1)->contHistory, (ss - 2)->contHistory, nullptr,
                                          (ss - 4)->contHistory, nullptr, (ss - 6)->contHistory};
  const Move counterMove = thisThread->counterMoves[pos.piece_on(prevSq)][prevSq];

  MovePicker mp(pos, tt.move, depth, &thisThread->butterflyHistory, &thisThread->captureHistory,
                contHist, counterMove, ss->killers);

  Value bestValue = -ValueInfinite, value = -ValueInfinite;
  Move bestMove = MoveNone, move;
  int moveCount = 0, quietCount = 0, captureCount = 0, bestMoveCount = 0, rangeReduction = 0;
  bool moveCountPruning = false;
  const bool likelyFailLow = PvNode && tt.move && (tt.bound & BoundUpper) && tt.depth >= depth;

  while ((move = mp.next_move(moveCountPruning)) != MoveNone) {
    if (move == excludedMove) continue;

    // Step 17. At the root only the moves of the current group are searched.
    if (rootNode && !std::count(thisThread->rootMoves.begin() + thisThread->pvIdx,
                                thisThread->rootMoves.begin() + thisThread->pvLast, move))
      continue;

    ss->moveCount = ++moveCount;

    if (rootNode && is_main(thisThread) && !Limits.silent && Time.elapsed() > InfoDelayMs &&
        Report.currmove)
      Report.currmove(depth, move, moveCount + int(thisThread->pvIdx), pos.is_chess960());

    if (PvNode) (ss + 1)->pv = nullptr;

    const MoveInfo m{move, pos.moved_piece(move), to_sq(move), pos.capture_or_promotion(move),
                     pos.gives_check(move)};
    bool searched = true;

    // Step 18. A checking move that leaves no reply is a mate: no search needed.
    if (m.givesCheck) {
      pos.do_move(move, st, true);
      const bool mates = MoveList<Legal>(pos).size() == 0;
      pos.undo_move(move);
      if (mates) {
        ss->currentMove = move;
        ss->contHistory = continuation_of(thisThread, ss, m.capture, m.piece, m.to);
        value = mate_in(ss->ply + 1);
        if (needs_full_window<PvNode, rootNode>(moveCount, value, alpha, beta)) {
          pv[0] = MoveNone;
          (ss + 1)->pv = pv;
        }
        searched = false;
      }
    }

    if (searched) {
      // Step 19. Shallow-depth pruning: late moves by their number, then moves
      // that look hopeless at the depth a reduction would leave them.
      if (!PvNode && bestValue > ValueTbLossInMaxPly && pos.non_pawn_material(us)) {
        const bool protectedPath = on_protected_path(thisThread, ss);
        if (!(protectedPath && ss->ply < CarefulUnprunedPly)) {
          moveCountPruning = moveCount >= move_count_limit(improving, depth);
          if (!protectedPath) {
            const int lmrDepth =
                std::max(depth - 1 -
                             lmr_reduction(improving, depth, moveCount, alpha, beta,
                                           thisThread->rootDelta, rangeReduction),
                         0);
            if (prune_move(pos, ss, m, depth, lmrDepth, alpha, contHist)) continue;
          }
        }
      }

      // Step 20. Extensions.
      Value cutValue = ValueNone;
      const int ext = extension<PvNode, rootNode>(pos, ss, m, depth, beta, cutNode, cycleFlag,
                                                  entryPv, excludedMove, tt, cutValue);
      if (cutValue != ValueNone) return cutValue;

      ss->doubleExtensions = (ss - 1)->doubleExtensions + (ext == 2 ? 1 : 0);
      const Depth newDepth = depth - 1 + ext;

      // Step 21. Make the move.
      ss->currentMove = move;
      ss->contHistory = continuation_of(thisThread, ss, m.capture, m.piece, m.to);
      prefetch(TT.first_entry(pos.key_after(move)));
      pos.do_move(move, st, m.givesCheck);

      // On careful root-side plies a king in danger keeps the move at full depth.
      const bool noLMR =
          careful_for_root_side(thisThread, ss) ? depth < 3 || pos.king_danger() : depth < 3;

      // Step 22. Late-move reduction: a null-window search at reduced depth.
      bool doFullDepthSearch;
      bool didLMR = false;
      int deeper = 0;

      if (!rootNode && !cycleFlag && !noLMR && moveCount > 1 &&
          thisThread->selDepth > thisThread->rootDepth / 3 &&
          (PvNode ? !m.capture && ss->ply > 1
                  : !m.capture || (cutNode && (ss - 1)->moveCount > 1))) {
        int r = lmr_reduction(improving, depth, moveCount, alpha, beta, thisThread->rootDelta,
                              rangeReduction) +
                node_reduction<PvNode>(ss, move, cutNode, bestMoveCount, likelyFailLow, tt.capture);

        // The child's null-move test reads this score.
        ss->historyScore = thisThread->butterflyHistory[us][from_to(move)] +
                           continuation_sum(contHist, m.piece, m.to) - HistoryScoreOffset;
        r -= ss->historyScore / HistoryScorePerPly;

        const Depth cap = reduction_cap<PvNode>(cutNode, r, moveCount, depth, newDepth);
        const Depth d = newDepth - r < 1 ? 1 : std::min(newDepth - r, cap);

        value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, d, true);

        if (ss->staticEval - value < RangeMargin && depth > RangeDepth) rangeReduction++;

        doFullDepthSearch = d < newDepth && value > alpha;
        deeper = value > alpha + DeeperMargin ? 1 : 0;
        didLMR = true;
      } else
        doFullDepthSearch = !PvNode || moveCount > 1;

      // Step 23. Full-depth null-window search.
      if (doFullDepthSearch) {
        value = -search<NonPV>(pos, ss + 1, -(alpha + 1), -alpha, newDepth + deeper,
                               PvNode ? true : !cutNode);

        if (didLMR && !m.capture) {
          int bonus = value > alpha ? history_bonus(newDepth) : -history_bonus(newDepth);
          update_continuation_histories(ss, m.piece, m.to, bonus);
        }
      }

      // Step 24. Full-window search for the first move and for moves inside the window.
      if (needs_full_window<PvNode, rootNode>(moveCount, value, alpha, beta)) {
        pv[0] = MoveNone;
        (ss + 1)->pv = pv;
        const Depth cap = rootNode ? thisThread->rootDepth : entryDepth + 1;
        value = -search<PV>(pos, ss + 1, -beta, -alpha, std::min(newDepth, cap), false);
      }

      // Step 25. Undo.
      pos.undo_move(move);
    }

    // Step 26. After a stop nothing below can be trusted.
    if (Threads.stop.load(Relaxed)) return ValueDraw;

    // Step 27. Root bookkeeping.
    if (rootNode) {
      RootMove& rm = *std::find(thisThread->rootMoves.begin(), thisThread->rootMoves.end(), move);

      rm.averageScore = std::abs(value) >= ValueDecisive || rm.averageScore == -ValueInfinite
                            ? value
                            : (rm.averageScore + 2 * value) / 3;

      if (moveCount == 1 || value > alpha) {
        rm.score = value;
        rm.selDepth = thisThread->selDepth;
        rm.pv.resize(1);
        if (const Move* pvm = (ss + 1)->pv)
          for (; *pvm != MoveNone; ++pvm) rm.pv.push_back(*pvm);

        // Counted only for the first PV line: the time decision watches its stability.
        if (moveCount > 1 && !thisThread->pvIdx) thisThread->bestMoveChanges.fetch_add(1, Relaxed);
      } else
        rm.score = -ValueInfinite;
    }

    // Step 28. A new best move, and a cutoff.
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

    // Step 29. Remember the moves that did not make it, for the statistics.
    if (move != bestMove) {
      if (m.capture && captureCount < 32)
        capturesSearched[captureCount++] = move;
      else if (!m.capture && quietCount < 64)
        quietsSearched[quietCount++] = move;
    }
  }

  // Step 30. Mate or stalemate, and the statistics of the node's result.
  if (!moveCount)
    bestValue = excludedMove ? alpha : ss->inCheck ? mated_in(ss->ply) : ValueDraw;
  else if (bestMove)
    update_all_stats(pos, ss, bestMove, bestValue, beta, prevSq, quietsSearched, quietCount,
                     capturesSearched, captureCount, depth);
  else if (!priorCapture && (PvNode || depth >= 3)) {
    // The previous move refuted everything here: reward it.
    int k = PvNode || cutNode || bestValue < alpha - FailLowBonusMargin * depth ? 2 : 1;
    update_continuation_histories(ss - 1, pos.piece_on(prevSq), prevSq, k * history_bonus(depth));
  }

  if (bestValue <= alpha)
    ss->wasPv = ss->wasPv || ((ss - 1)->wasPv && depth > 3);
  else if (depth > 3)
    ss->wasPv = ss->wasPv && (ss + 1)->wasPv;

  // Step 31. Store the result (not for a singular search, nor for a root line
  // after the first).
  if (excludedMove) return bestValue;

  if (!(rootNode && thisThread->pvIdx))
    tt.entry->save(tt.key, to_tt_value(bestValue, ss->ply), ss->wasPv,
                   bestValue >= beta                ? BoundLower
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

  // Step 1. A PV node starts its line empty.
  if (PvNode) {
    (ss + 1)->pv = pv;
    ss->pv[0] = MoveNone;
  }

  Thread* thisThread = pos.this_thread();

  // Step 2. Bookkeeping.
  ss->inCheck = bool(pos.checkers());
  // Only this thread writes its node count.
  thisThread->nodes.store(thisThread->nodes.load(Relaxed) + 1, Relaxed);

  // Step 3. Upcoming repetition.
  bool cycleFlag = false;
  if (pos.has_repetition_cycle(ss->ply)) {
    if (beta <= ValueDraw) return ValueDraw;
    alpha = std::max(alpha, ValueDraw);
    cycleFlag = true;
  }

  // Step 4. Draws and maximum ply.
  if (pos.is_draw(ss->ply)) return ValueDraw;
  if (ss->ply >= MaxPly) return !ss->inCheck ? evaluate(pos) : ValueDraw;

  // Step 5. Mate distance.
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
  if (!PvNode && ss->ttHit && pos.rule50_count() <= TtCutoffMaxRule50 && !cycleFlag &&
      ttValue != ValueNone && storedDepth >= ttDepth && (beta <= 0 || ttValue != ValueDraw) &&
      tt_bound_holds(ttBound, ttValue, beta))
    return ttValue;

  // Step 8. Static evaluation and stand pat.
  Value bestValue, futilityBase;

  if (ss->inCheck) {
    ss->staticEval = ValueNone;
    bestValue = futilityBase = -ValueInfinite;
  } else {
    Value e;
    if (ss->ttHit)
      e = eval_from_tt(pos, tte, ttValue, ttMove, ttBound);
    else
      // After a null move the evaluation is the parent's, seen from this side.
      e = (ss - 1)->currentMove == MoveNull ? -(ss - 1)->staticEval : evaluate(pos);

    e = damped_eval(e, pos.rule50_count(), cycleFlag);
    bestValue = ss->staticEval = e;

    if (bestValue >= beta) {
      if (!ss->ttHit)
        tte->save(posKey, to_tt_value(bestValue, ss->ply), false, BoundLower, DepthNone, MoveNone,
                  bestValue);
      return bestValue;
    }

    if (PvNode) alpha = std::max(alpha, bestValue);
    futilityBase = bestValue + QsFutilityMargin;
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

    // Step 10. Futility and exchange pruning.
    if (!PvNode) {
      moveCount++;

      if (bestValue > ValueTbLossInMaxPly) {
        if (type_of(move) != Promotion && futilityBase > -ValueKnownWin && !givesCheck) {
          if (moveCount > QsFutilityMoves) continue;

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
    ss->contHistory = continuation_of(thisThread, ss, captureOrPromotion, movedPiece, to);
    prefetch(TT.first_entry(pos.key_after(move)));

    // Quiet checks and evasions that both recent replies dislike are not worth it.
    if (!PvNode && bestValue > ValueTbLossInMaxPly && !captureOrPromotion &&
        (*contHist[0])[movedPiece][to] < 0 && (*contHist[1])[movedPiece][to] < 0)
      continue;

    // Step 11. Search the move.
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

  // Step 12. In check without an evasion: mated.
  if (ss->inCheck && bestValue == -ValueInfinite) return mated_in(ss->ply);

  // Step 13. Store the result.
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
// Ponder move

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

}  // namespace Torvane
