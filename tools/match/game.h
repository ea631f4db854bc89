#pragma once

// One game between two engines from an opening position: the moves asked for
// and checked, the clocks, the rules and the adjudication, and a record of it
// all for the PGN and the statistics.

#include <string>
#include <vector>

#include "adjudicator.h"
#include "board/types.h"
#include "game_board.h"
#include "uci_engine.h"

namespace Torvane::Match {

enum class GameResult { WhiteWins, BlackWins, Draw, None };  // None: abandoned (stop)

// How a game ended, as counted in the summary; the PGN Termination tag follows.
enum class Ending {
  Checkmate, Stalemate, Repetition, FiftyMoves, Material,   // the rules
  TimeForfeit, IllegalMove, EngineExit, Stalled,            // a loss for the faulty engine
  ResignAdjudication, DrawAdjudication, PlyLimit,
  Abandoned                                                 // the match was stopped
};

const char* termination_tag(Ending e);

struct PlyRecord {
  std::string san;
  bool hasScore = false, mate = false;
  int score = 0, depth = 0;  // from the mover's view
  double timeMs = 0;
};

struct GameRecord {
  int round = 0;                 // 1-based game number in the match
  std::string fen;               // the opening
  bool startpos = false;
  std::string white, black;      // engine names
  std::string whiteTc, blackTc;  // PGN time control text ("-" without a clock)
  std::vector<PlyRecord> plies;
  GameResult result = GameResult::None;
  Ending ending = Ending::Abandoned;
  std::string reason;            // "White mates", "Black makes an illegal move: e2e5 in ..."
  int faultySide = -1;           // colour of the engine at fault (forfeit, crash, ...), else -1
  bool engineFailedToStart = false;
};

// Mean and maximum of a duration measured once per move.
struct DurationStats {
  long long count = 0;
  double totalMs = 0, maxMs = 0;
  void add(double ms) {
    ++count, totalMs += ms;
    if (ms > maxMs) maxMs = ms;
  }
  void merge(const DurationStats& o) {
    count += o.count, totalMs += o.totalMs;
    if (o.maxMs > maxMs) maxMs = o.maxMs;
  }
  double mean() const { return count ? totalMs / double(count) : 0; }
};

// The tool's own cost per move. `turnaround`: from the read that brought one
// engine's "bestmove" to the start of the write of the next "position ... go" to
// the other (checking the move, SAN, rules, the next command). `handover`: that
// write call itself, which wakes the engine; the engine's clock already runs.
struct LatencyStats {
  DurationStats turnaround, handover;
  void merge(const LatencyStats& o) {
    turnaround.merge(o.turnaround);
    handover.merge(o.handover);
  }
};

struct GameSettings {
  AdjudicationRules adjudication;
  double marginMs = 10;  // allowance past zero before the flag falls, once per game
  int hangMs = 10000;    // longest wait for an answer beyond the engine's own limit
};

// Plays one game; engines[0] has White. `board` is scratch space reused between
// games (its size bounds the game length).
GameRecord play_game(UciEngine* engines[2], GameBoard& board, const std::string& fen, bool startpos,
                     const GameSettings& settings, LatencyStats& latency);

}  // namespace Torvane::Match
