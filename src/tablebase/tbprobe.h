#pragma once

// Syzygy endgame tablebases: registry of the tables found under "SyzygyPath",
// win/draw/loss and distance-to-zeroing probes, and root-move ranking.

#include <string>
#include <vector>

#include "board/types.h"

namespace Torvane {

class Position;

namespace Tablebases {

// A root move as the ranking sees it: the search copies its root moves in and
// takes the order, ranks and scores back.
struct RankedMove {
  Move move = MoveNone;
  int tbRank = 0;
  Value tbScore = ValueZero;
};
using RankedMoves = std::vector<RankedMove>;

enum WDLScore : int {
  WDLLoss = -2,         // a loss
  WDLBlessedLoss = -1,  // a loss the fifty-move rule turns into a draw
  WDLDraw = 0,
  WDLCursedWin = 1,     // a win the fifty-move rule spoils
  WDLWin = 2
};

enum ProbeState : int {
  FAIL = 0,               // no usable table
  OK = 1,
  ZEROING_BEST_MOVE = 2,  // the best move is a capture or pawn move
  CHANGE_STM = -1         // the DTZ table stores the other side to move
};

// Largest piece count (kings included) of any WDL table found; 0 when none.
extern int MaxCardinality;
// Settings of the current search, set by rank_root_moves.
extern int Cardinality;
extern bool RootInTB;
extern bool UseRule50;

// Rebuilds the registry from a ':'-separated directory list and returns the
// number of tables found, or -1 when the list is "" or "<empty>" (no tables,
// nothing looked for).
int init(const std::string& paths);

// Probes allocate nothing and never throw; *result tells whether the value can
// be used (FAIL: it cannot).
WDLScore probe_wdl(Position& pos, ProbeState* result);
int probe_dtz(Position& pos, ProbeState* result);

// Rank the root moves from DTZ tables or, failing that, WDL tables only. They
// fill tbRank and tbScore of every root move and return false on any failure.
bool root_probe(Position& pos, RankedMoves& rootMoves);
bool root_probe_wdl(Position& pos, RankedMoves& rootMoves);

// Search-start step: sets UseRule50, Cardinality and RootInTB from the settings
// "Syzygy50MoveRule" and "SyzygyProbeLimit" and ranks (stably sorts) the root
// moves when the root is covered.
void rank_root_moves(Position& pos, RankedMoves& rootMoves, bool rule50, int probeLimit);

// Display words of the "d" command.
const char* wdl_word(int wdl);
const char* state_word(int state);

}  // namespace Tablebases
}  // namespace Torvane
