/*
 * Turns values from the search into protocol lines. install_search_report puts the print functions
 * into Search::Report, through which the layers below call them. pv collects scores, counts and
 * time from the thread that owns the position and from the global search objects, and returns text
 * for print_pv to write. A helper called while an output block is open must return text and not
 * open a block itself, because the lock is already held.
 */
#include "frontend/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/notation.h"
#include "frontend/perft.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/settings.h"
#include "search/strength.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"
#include "util/misc.h"

namespace Torvane::UCI {

namespace {

void print_pv(const Position& pos, Depth depth, Value alpha, Value beta) {
  sync_cout << pv(pos, depth, alpha, beta) << sync_endl;
}

void print_currmove(Depth depth, Move move, int number, bool chess960) {
  sync_cout << "info depth " << depth << " currmove " << UCI::move(move, chess960)
            << " currmovenumber " << number << sync_endl;
}

// A score of -ValueMate comes out as "mate 0", since (-ValueMate - v) / 2 is 0.
void print_no_moves(Value score) {
  sync_cout << "info depth 0 score " << value(score, ValueDraw) << sync_endl;
}

// The lock is taken by the first statement and released by the last. The ponder part writes to
// plain std::cout because a second sync_cout would lock the same mutex again on this thread.
void print_bestmove(Move best, Move ponder, bool chess960) {
  sync_cout << "bestmove " << move(best, chess960);
  if (ponder != MoveNone) std::cout << " ponder " << move(ponder, chess960);
  std::cout << sync_endl;
}

void verify_option_network() { verify_network(std::string(Options["EvalFile"])); }

void print_threads_short(std::size_t running, std::size_t asked, int err) {
  sync_cout << "info string Could not create search thread " << running + 1 << " of " << asked
            << " (" << std::strerror(err) << "): " << running
            << (running == 1 ? " thread runs" : " threads run") << sync_endl;
}

void print_table_short(std::size_t askedMb, std::size_t inUseMb, bool keptOld) {
  sync_cout << "info string Failed to allocate " << askedMb << "MB for transposition table; "
            << (keptOld ? "keeping " : "using ") << inUseMb << "MB" << sync_endl;
}

void print_tablebases_found(int count) {
  sync_cout << "info string Found " << count << " tablebases" << sync_endl;
}

}  // namespace

// The position must belong to a search thread, as this_thread() is dereferenced without a check.
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta) {
  std::ostringstream ss;
  const Thread* th = pos.this_thread();
  const Search::RootMoves& rootMoves = th->rootMoves;
  const std::size_t pvIdx = th->pvIdx;
  // The added 1 keeps the nps division from dividing by zero when no time has passed yet.
  const std::int64_t elapsed = Time.elapsed() + 1;
  // The cap keeps rootMoves[i] in range: with 5 lines wanted and 3 root moves, 3 are considered.
  const std::size_t multiPV = std::min(
      Strength.lines(Search::Config.multiPV.load(std::memory_order_relaxed)), rootMoves.size());
  const std::uint64_t nodesSearched = Threads.nodes_searched();
  const bool rootInTB = Tablebases::RootInTB;
  // With the root in the tablebases, each root move counts as one more hit: 5 hits and 30 root
  // moves give 35.
  const std::uint64_t tbHits = Threads.tb_hits() + (rootInTB ? rootMoves.size() : 0);
  bool first = true;

  for (std::size_t i = 0; i < multiPV; ++i) {
    const Search::RootMove& rm = rootMoves[i];
    // A score of -ValueInfinite marks a move without a score in this iteration. Its line falls
    // back to the previous score and to depth - 1. At depth 1 there is no earlier iteration to
    // fall back on, so such lines are left out, except the first.
    const bool updated = rm.score != -ValueInfinite;

    if (depth == 1 && !updated && i > 0) continue;

    const Depth d = updated ? depth : std::max(1, depth - 1);
    Value v = updated ? rm.score : rm.previousScore;
    // Neither iteration has a score, so zero is shown rather than the marker value.
    if (v == -ValueInfinite) v = ValueZero;

    // The tablebase score replaces the search score unless the latter is already decisive. It did
    // not come from the alpha-beta window, so it gets no bound mark below.
    const bool tb = rootInTB && std::abs(v) < ValueDecisive;
    if (tb) v = rm.tbScore;

    if (!first) ss << "\n";
    first = false;

    // value() averages small changes: v = 100 after 40 gives 70 units, printed as 70 * 100 / 208 =
    // 33. A fallback score equals its previous score and so stays the same.
    ss << "info depth " << d << " seldepth " << rm.selDepth << " multipv " << i + 1 << " score "
       << value(v, rm.previousScore);

    // The estimate uses v itself, not the averaged number printed as "cp".
    if (bool(double(Options["UCI_ShowWDL"]))) ss << wdl(v, pos.game_ply());

    // Only the line now being searched is compared with the window; the scores of the others do
    // not belong to it.
    if (i == pvIdx && !tb) ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

    ss << " nodes " << nodesSearched << " nps " << nodesSearched * 1000 / std::uint64_t(elapsed);

    if (elapsed > 1000) ss << " hashfull " << TT.hashfull();

    ss << " tbhits " << tbHits << " time " << elapsed << " pv";

    for (Move m : rm.pv) ss << " " << move(m, pos.is_chess960());
  }

  return ss.str();
}

void verify_network(const std::string& evalFileOption) {
  // The resolved name is only for the messages; verify gets the option value as it was set.
  const std::string evalFile = Eval::NNUE::eval_file_or_default(evalFileOption);
  switch (Eval::NNUE::verify(evalFileOption)) {
    case Eval::NNUE::Evaluator::Missing: {
      const std::string prefix = "info string ERROR: ";
      sync_cout << prefix
                << "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters "
                   "compatible with the engine must be available.\n"
                << prefix << "The option is set to true, but the network file " << evalFile
                << " was not loaded successfully.\n"
                << prefix
                << "The UCI option EvalFile might need to specify the full path, including the "
                   "directory name, to the network file.\n"
                << prefix << Eval::NNUE::default_net_hint() << "\n"
                << prefix << "The engine will be terminated now." << sync_endl;
      // _Exit, not exit: this may run on a search thread, and static destructors
      // (thread pool, options, parameters) must not run under the other threads.
      std::fflush(stdout);
      // _Exit need not flush C streams, which is why stdout is flushed first.
      std::_Exit(EXIT_FAILURE);
    }
    case Eval::NNUE::Evaluator::Network:
      sync_cout << "info string NNUE evaluation using " << evalFile << " enabled" << sync_endl;
      break;
    case Eval::NNUE::Evaluator::Classical:
      sync_cout << "info string classical evaluation enabled" << sync_endl;
      break;
  }
}

bool export_net(const std::optional<std::string>& name) {
  std::string written;
  switch (Eval::NNUE::save_eval(name, &written)) {
    case Eval::NNUE::ExportResult::Saved:
      sync_cout << "Network saved successfully to " << written << sync_endl;
      return true;
    case Eval::NNUE::ExportResult::NeedsName:
      sync_cout << "Failed to export a net. A non-embedded net can only be saved if the filename "
                   "is specified"
                << sync_endl;
      return false;
    case Eval::NNUE::ExportResult::Failed:
      break;
  }
  sync_cout << "Failed to export a net" << sync_endl;
  return false;
}

// Until this has run a hook may be empty, so on_tb_path tests its hook before the call.
void install_search_report() {
  Search::Reporter r;
  r.searchStart = verify_option_network;
  r.pv = print_pv;
  r.currmove = print_currmove;
  r.noMoves = print_no_moves;
  r.bestmove = print_bestmove;
  r.perft = perft_divide;
  r.threadsShort = print_threads_short;
  r.tableShort = print_table_short;
  r.tablebasesFound = print_tablebases_found;
  Search::Report = r;
}

}  // namespace Torvane::UCI
