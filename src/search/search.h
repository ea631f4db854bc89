#pragma once

// The search driver's public face: the limits of a "go", the root-move list
// every search thread keeps sorted best first, and the reset and table set-up
// hooks the thread pool and the command loop call.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/position.h"
#include "board/types.h"

namespace Torvane {

class Position;

namespace Search {

// Limits of the current "go"; every field starts at zero.
struct LimitsType {
  // A clock was given for either side, so the search divides its own time. A
  // clock given as 0 counts: the search then lives on the increment.
  bool use_time_management() const { return clockGiven || time[WHITE] || time[BLACK]; }

  std::vector<Move> searchmoves;
  std::int64_t time[ColorNB] = {0, 0};
  std::int64_t inc[ColorNB] = {0, 0};
  std::int64_t npmsec = 0;
  std::int64_t movetime = 0;
  std::int64_t startTime = 0;
  int movestogo = 0;
  int depth = 0;
  int mate = 0;
  int perft = 0;
  int infinite = 0;
  std::int64_t nodes = 0;
  bool clockGiven = false;  // "wtime" or "btime" was named, whatever its value
  // Nothing is printed; what the output would have said goes to the Outcome.
  bool silent = false;
};

// Written by "go" only while no search runs.
extern LimitsType Limits;

// One legal root move with its scores and principal variation.
struct RootMove {
  explicit RootMove(Move m) : pv(1, m) {}

  // Appends the table's best reply when the PV stops after the first move.
  bool extract_ponder_from_tt(Position& pos);

  bool operator==(Move m) const { return pv[0] == m; }
  // Sorted first: higher score, then higher score of the previous iteration.
  bool operator<(const RootMove& m) const {
    return m.score != score ? m.score < score : m.previousScore < previousScore;
  }

  Value score = -ValueInfinite;
  Value previousScore = -ValueInfinite;
  Value averageScore = -ValueInfinite;
  int selDepth = 0;
  int tbRank = 0;
  Value tbScore = ValueZero;
  std::vector<Move> pv;
};

using RootMoves = std::vector<RootMove>;

// What a search found, as its output would have said it: the move of
// "bestmove" (MoveNone for "(none)"), and the root score of the last PV line
// with the score of the iteration before, which that line smooths it with
// (UCI::value). A program that drives the engine in-process reads this instead
// of the protocol text.
struct Outcome {
  Move best = MoveNone;
  bool scored = false;  // a PV line would have been printed
  Value score = ValueZero;
  Value previousScore = ValueZero;
  std::uint64_t nodes = 0;
};

// Searches pos (with the game's states, taken over as by ThreadPool::start_thinking)
// within `limits` on the thread pool, waits for the end and prints nothing. The
// search itself, and so every move and node count, is that of the same "go".
Outcome search_silently(Position& pos, StateListPtr& states, LimitsType limits);

// Late-move reduction base table, refilled whenever the thread count changes.
extern int Reductions[256];

// Fills Reductions for the current thread count.
void init();
// Full reset between games: time budget, table, histories, tablebases.
void clear();

// Mate and tablebase scores are stored relative to the node, not the root.
Value to_tt_value(Value v, int ply);
// r50 is the position's halfmove clock: a stored mate that can no longer be
// reached before the fifty-move limit comes back as a plain win score.
Value from_tt_value(Value v, int ply, int r50);

// Pieces of the node search that are pure arithmetic, kept here so that their
// numbers can be checked without building a tree around them.

// Score of a tablebase result inside the tree: distance and material rather than
// a mate score, so the search still prefers the quickest conversion. Piece
// counts include kings and pawns.
Value tb_value(int wdl, int ply, int ourPieces, int theirPieces, bool useRule50);
// Static evaluation pulled towards a draw as the fifty-move limit approaches,
// twice over when a repetition is coming.
Value damped_eval(Value e, int halfmoveClock, bool cycle);
// Depth of the null-move search.
Depth null_move_depth(Depth depth, Value eval, Value beta);
// Late-move reduction in plies; a window narrow relative to the root's reduces more.
int lmr_reduction(bool improving, Depth depth, int moveCount, Value alpha, Value beta,
                  Value rootDelta, int rangeReduction);

// Runs one node of the tree outside a "go", for tests and diagnostics: a node
// at distance ply from a root with nothing played before it, searched by the
// idle thread that owns pos. Depth 0 or less runs the quiescence search.
Value search_node(Position& pos, Value alpha, Value beta, Depth depth, int ply, bool pvNode);

// How a search speaks. The search decides when to report and hands over values;
// the command layer installs hooks that turn them into protocol text. Hooks are
// installed while no search runs; an empty one reports nothing.
struct Reporter {
  // At the start of every search, before the first iteration.
  void (*searchStart)() = nullptr;
  // The lines of the thread that owns pos, at that depth and root window.
  void (*pv)(const Position& pos, Depth depth, Value alpha, Value beta) = nullptr;
  // The root move being searched; number counts from 1 across the MultiPV lines.
  void (*currmove)(Depth depth, Move move, int number, bool chess960) = nullptr;
  // A root without legal moves: mated or stalemated, with that score.
  void (*noMoves)(Value score) = nullptr;
  // The move played, and the expected reply or MoveNone.
  void (*bestmove)(Move best, Move ponder, bool chess960) = nullptr;
  // "go perft": counts (and reports) the leaves below the root; stop ends it
  // early. Without a hook the leaves are counted silently.
  std::uint64_t (*perft)(Position& pos, int depth, const std::atomic<bool>* stop) = nullptr;

  // What the machine would not give, and what the engine goes on with: fewer
  // search threads than asked for (err says why), or a smaller table (the one in
  // use was kept, or a 1 MiB table stands in).
  void (*threadsShort)(std::size_t running, std::size_t asked, int err) = nullptr;
  void (*tableShort)(std::size_t askedMb, std::size_t inUseMb, bool keptOld) = nullptr;
  // The tablebase directories were scanned again (by a reset between games).
  void (*tablebasesFound)(int count) = nullptr;
};

extern Reporter Report;

}  // namespace Search

using Search::LimitsType;

}  // namespace Torvane
