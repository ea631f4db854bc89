#pragma once

// The search's tuned numbers, in the order of the steps that use them. Scores are
// in internal units (an endgame pawn is 208), depths and plies in plies, history
// values in the units of the history tables. Changing any of them changes the
// bench signature.

#include "board/types.h"

namespace Torvane::Search {

// ---------------------------------------------------------------------------
// Late-move reduction arithmetic (Search::init, lmr_reduction)

// Reductions[i] = (ReductionScale + log(threads) / 2) * log(i).
constexpr double ReductionScale = 21.9;
// lmr_reduction computes in 1/ReductionUnit plies.
constexpr int ReductionUnit = 1024;
constexpr int ReductionOffset = 1358;
// One more ply for a node that is not improving, once the table product passes this.
constexpr int ReductionNotImprovingProduct = 904;
// One more ply once more than this many moves of the node were range-reduced.
constexpr int ReductionRangeCount = 2;

// Late moves pruned by count: ((d * d + MoveCountBase) / 2, twice as many when improving).
constexpr int MoveCountBase = 3;

// ---------------------------------------------------------------------------
// Iterative deepening

// Aspiration windows from this depth on; the half-width starts at
// AspirationDelta + score^2 / AspirationScoreDivisor and grows by a quarter plus
// AspirationGrowth after each failure.
constexpr Depth AspirationMinDepth = 4;
constexpr int AspirationDelta = 17;
constexpr unsigned AspirationScoreDivisor = 16384;
constexpr int AspirationGrowth = 5;

// Milliseconds into a search before the main thread reports bound and
// current-move lines (earlier they would only flood the GUI).
constexpr int InfoDelayMs = 3000;

// Time decision after each iteration. A falling score stretches the budget:
// (FallingEvalBase + AverageWeight * drop since last move + IterationWeight *
// drop over the last iterations) / FallingEvalDivisor, clamped to FallingEvalMin..Max.
constexpr int FallingEvalBase = 142;
constexpr int FallingEvalAverageWeight = 12;
constexpr int FallingEvalIterationWeight = 6;
constexpr double FallingEvalDivisor = 825.0;
constexpr double FallingEvalMin = 0.5, FallingEvalMax = 1.5;
// A best move unchanged for more than this many iterations shrinks the budget.
constexpr int StableBestMoveDepths = 9;
constexpr double TimeReductionStable = 1.92, TimeReductionUnstable = 0.95;
// The budget is divided by ReductionDivisor * timeReduction, softened by the
// previous move's: (ReductionCarry + previous) / (ReductionDivisor * current).
constexpr double TimeReductionCarry = 1.47, TimeReductionDivisor = 2.32;
// Best-move changes stretch the budget: InstabilityBase + max(1, InstabilityDepthBase
// - InstabilityDepthScale / depth) * changes per thread.
constexpr double InstabilityBase = 1.073, InstabilityDepthBase = 2.25, InstabilityDepthScale = 9.9;
// With only one legal move the search ends after this fraction of the optimum.
constexpr int SingleMoveTimeDivisor = 16;

// ---------------------------------------------------------------------------
// Before the move loop

// Table cutoffs are not taken this close to the fifty-move limit (halfmove clock).
constexpr int TtCutoffMaxRule50 = 87;

// A tablebase result inside the tree scores TbWinValue, less a pawn per 100 plies
// from the root and a pawn per piece of the losing side; a blessed loss (a draw
// under the fifty-move rule) scores TbBlessedLossValue.
constexpr Value TbWinValue = 101 * PawnValueEg;
constexpr Value TbBlessedLossValue = -56;
// A tablebase score does not replace a table hit unless it beats the window by this.
constexpr Value TbScoreMargin = 19;

// The static-evaluation difference to the previous ply feeds the butterfly
// history of the opponent's move: times StaticEvalHistoryFactor, clamped to the limit.
constexpr int StaticEvalHistoryFactor = 16;
constexpr int StaticEvalHistoryLimit = 2000;
// "Improving" when neither two nor four plies ago had an evaluation.
constexpr int ImprovementUnknown = 200;

// Internal iterative reduction of a PV node without a table move, deeper than IirDepth.
constexpr Depth IirDepth = 5;
constexpr Depth IirReduction = 2;

// No static pruning from this evaluation on (it is a win or a loss anyway).
constexpr Value StaticPruningMaxEval = 14000;

// From this root depth on the search takes more care around the kings: at the
// root side's nodes up to CarefulMaxPly (below CarefulUnprunedPly no move is
// pruned at all) and at all of the opponent's.
constexpr Depth CarefulRootDepth = 11;
constexpr int CarefulMaxPly = 6;
constexpr int CarefulUnprunedPly = 3;

// Futility: up to this depth a node whose evaluation beats beta by
// FutilityMargin per ply (one ply less when improving) returns its evaluation.
constexpr Depth FutilityMaxDepth = 7;
constexpr Value FutilityMargin = 214;

// Null move: tried when the opponent's last move had no better history score than
// NullMoveMaxHistory and the evaluation clears beta - NullMoveDepthMargin * depth
// - improvement / NullMoveImprovementDivisor + NullMoveMarginBase.
constexpr int NullMoveMaxHistory = 23766;
constexpr int NullMoveDepthMargin = 20;
constexpr int NullMoveImprovementDivisor = 15;
constexpr Value NullMoveMarginBase = 204;
// In careful nodes of the opponent, not with fewer legal moves than this (zugzwang).
constexpr int NullMoveMinLegalMoves = 6;
// Skipped from this depth when a deep enough upper bound says it would fail.
constexpr Depth NullMoveTtSkipDepth = 11;
// Up to this depth a null-move cutoff is confirmed by a quiescence search instead
// of a reduced search.
constexpr Depth NullMoveQsVerifyMaxDepth = 10;
// Null-move depth: depth - depth / NullMoveDepthDivisor - min((eval - beta) /
// NullMoveEvalDivisor, NullMoveMaxEvalPlies) - NullMoveReduction.
constexpr int NullMoveDepthDivisor = 3;
constexpr int NullMoveEvalDivisor = 205;
constexpr int NullMoveMaxEvalPlies = 3;
constexpr Depth NullMoveReduction = 4;

// ProbCut: from ProbCutMinDepth, captures that beat beta + ProbCutMargin (less
// when improving) in a search ProbCutReduction plies shallower cut the node.
constexpr Depth ProbCutMinDepth = 5;
constexpr Value ProbCutMargin = 209;
constexpr Value ProbCutImprovingMargin = 44;
constexpr Depth ProbCutReduction = 4;
// Not when the table already holds a result this close to full depth; the result
// is stored with this reduction.
constexpr Depth ProbCutTtDepth = 3;

// ---------------------------------------------------------------------------
// Per-move pruning (non-PV nodes)

// Quiet moves whose continuation histories sum below -ContinuationPruneMargin
// per ply are dropped below this reduced depth.
constexpr Depth ContinuationPruneMaxDepth = 5;
constexpr int ContinuationPruneMargin = 3000;
// Quiet futility below this reduced depth: evaluation + QuietFutilityDepthMargin
// per ply + history / QuietFutilityHistoryDivisor + QuietFutilityBase at most
// alpha, unless the histories are as high as QuietFutilityMaxHistory.
constexpr Depth QuietFutilityMaxDepth = 3;
constexpr Value QuietFutilityDepthMargin = 139;
constexpr int QuietFutilityHistoryDivisor = 64;
constexpr Value QuietFutilityBase = 142;
constexpr int QuietFutilityMaxHistory = 28255;
// A quiet move must not lose more than QuietSeeMargin * d * (d + 1) in exchanges.
constexpr int QuietSeeMargin = 21;
// Capture futility below this reduced depth: evaluation + CaptureFutilityDepthMargin
// per ply + the captured piece + capture history / CaptureFutilityHistoryDivisor
// + CaptureFutilityBase below alpha.
constexpr Depth CaptureFutilityMaxDepth = 3;
constexpr Value CaptureFutilityDepthMargin = 238;
constexpr int CaptureFutilityHistoryDivisor = 8;
constexpr Value CaptureFutilityBase = 342;
// A capture must not lose more than CaptureSeeMargin per ply in exchanges.
constexpr int CaptureSeeMargin = 218;

// ---------------------------------------------------------------------------
// Extensions

// A table move is a singular candidate when its stored depth reaches this close
// to the node's; it is tested from SingularMinDepth (PV nodes whose entry was a
// PV need SingularPvExtraDepth more), against beta = table score -
// SingularMarginPerPly * depth, at half depth.
constexpr Depth SingularTtDepth = 3;
constexpr Depth SingularMinDepth = 6;
constexpr Depth SingularPvExtraDepth = 2;
constexpr int SingularMarginPerPly = 3;
// A non-PV move singular by this much more is extended twice, while the line has
// no more than DoubleExtensionsForSingular double extensions.
constexpr Value DoubleExtensionMargin = 75;
constexpr int DoubleExtensionsForSingular = 2;
// Near a repetition short searches extend twice, at most this many times per line.
constexpr int MaxDoubleExtensions = 5;
constexpr Depth CycleExtensionMaxDepth = 5;    // non-PV: below this depth
constexpr Depth CyclePvExtensionMaxDepth = 4;  // PV: up to this depth
// Checks extend by one deeper than CheckExtensionDepth when the evaluation is
// further than CheckExtensionEval from zero.
constexpr Depth CheckExtensionDepth = 6;
constexpr Value CheckExtensionEval = 100;

// ---------------------------------------------------------------------------
// Late-move reduction in the move loop

// A previous move this late in its list (more than the count) changes the reduction.
constexpr int LateParentMoveCount = 13;
constexpr int CutNodeEarlyParentMoves = 14;
// PV nodes reduce one ply less for their first few alpha raises.
constexpr int PvBestMoveCountLimit = 4;
// The move's history score, less HistoryScoreOffset, reduces one ply per
// HistoryScorePerPly (a negative score increases the reduction).
constexpr int HistoryScoreOffset = 4923;
constexpr int HistoryScorePerPly = 14721;
// Reductions that came out below -1 may search a ply beyond the normal depth:
// for the first EarlyMoveCount moves, and in cut nodes up to CutNodeEarlyMoveCount
// (non-PV), or in PV nodes deeper than PvExtraPlyDepth.
constexpr int NegativeReduction = -1;
constexpr int EarlyMoveCount = 5;
constexpr int CutNodeEarlyMoveCount = 7;
constexpr Depth PvExtraPlyDepth = 6;
// A reduced search that lands less than RangeMargin below the static evaluation,
// deeper than RangeDepth, counts as a range reduction.
constexpr Value RangeMargin = 30;
constexpr Depth RangeDepth = 7;
// A reduced search that beats alpha by this much is re-searched a ply deeper.
constexpr Value DeeperMargin = 88;

// ---------------------------------------------------------------------------
// End of the node

// A node where everything failed this far below alpha (per ply) rewards the move
// that led to it twice.
constexpr Value FailLowBonusMargin = 94;

// ---------------------------------------------------------------------------
// Quiescence search

// Stand-pat futility: captures that cannot lift evaluation + QsFutilityMargin +
// the captured piece above alpha are dropped; only the first QsFutilityMoves
// non-checking moves are tried at all.
constexpr Value QsFutilityMargin = 155;
constexpr int QsFutilityMoves = 2;

}  // namespace Torvane::Search
