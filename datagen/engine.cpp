#include "datagen/engine.h"

#include <cstdlib>
#include <deque>
#include <iostream>

#include "board/bitbase.h"
#include "board/position.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/notation.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "search/search.h"
#include "search/thread.h"
#include "tablebase/tbprobe.h"
#include "util/misc.h"

namespace Torvane::Datagen {

using namespace Games;

namespace {

bool Configured = false;
int HashMb = 16;

// The option handlers report what they did ("info string Found 510 tablebases")
// as a GUI would want to see it; the generator has no GUI, and its standard
// output stays empty.
class DiscardOutput {
 public:
  DiscardOutput() : was(std::cout.rdbuf(nullptr)) {}
  ~DiscardOutput() {
    std::cout.rdbuf(was);
    std::cout.clear();
  }

 private:
  std::streambuf* was;
};

}  // namespace

SearchScore search_score(Value score, Value previousScore) {
  // The text "info ... score" shows: "cp 23" or "mate -2".
  const std::string shown = UCI::value(score, previousScore);
  const std::string number = shown.substr(shown.find(' ') + 1);
  SearchScore s;
  s.mate = shown.compare(0, 5, "mate ") == 0;
  s.text = s.mate ? "#" + number : number;
  s.value = s.mate ? (number[0] == '-' ? -SearchScore::MateScore : SearchScore::MateScore) : std::atoi(number.c_str());
  return s;
}

void init_engine_process() {
  if (Configured) return;
  init_board_tables();
  Bitbases::init();
  Endgames::init();
  UCI::init(Options);
  Configured = true;
}

bool configure_engine(const EngineConfig& config, std::string& error) {
  init_engine_process();
  const DiscardOutput quiet;

  // The option handlers do what "setoption" does: load the network, size the
  // table, scan the tablebase folders. No search thread exists yet.
  if (config.useNetwork) {
    const std::string name =
        config.networkFile.empty() ? Eval::NNUE::DefaultEvalFile : config.networkFile;
    Options["EvalFile"] = name;
    Options["Use NNUE"] = std::string("true");
    UCI::load_network();
    if (Eval::currentEvalFileName != name) {
      error = config.networkFile.empty()
                  ? "the embedded network does not load (this build has no default network; "
                    "give one with --net FILE)"
                  : "the network " + config.networkFile +
                        " does not load (missing, unreadable, or not in this engine's format)";
      return false;
    }
  } else
    Options["Use NNUE"] = std::string("false");

  HashMb = config.hashMb;
  Options["SyzygyPath"] = config.syzygyPath.empty() ? std::string("<empty>") : config.syzygyPath;
  if (!config.syzygyPath.empty() && Tablebases::MaxCardinality == 0) {
    error = "no tablebase files found in " + config.syzygyPath;
    return false;
  }
  return true;
}

int tablebase_pieces() { return Tablebases::MaxCardinality; }

void start_search_thread() {
  // The table is sized here rather than by configure_engine, so that the process
  // that forks the searchers does not keep a table of its own.
  const DiscardOutput quiet;
  Options["Hash"] = std::to_string(HashMb);
  Threads.set(1);
  Search::clear();
}

void stop_search_thread() { Threads.set(0); }

void EngineSearcher::new_game() {
  // The reset scans the tablebase folders again, and says so.
  const DiscardOutput quiet;
  Search::clear();
}

bool EngineSearcher::search(const SearchRequest& request, SearchResult& result,
                            std::string& error) {
  // The search takes the state list over, so every search gets its own, replayed
  // from the start position as "position fen ... moves ..." would.
  StateListPtr states(new std::deque<StateInfo>(1));
  Position pos;
  pos.set(request.startFen, false, &states->back(), Threads.main());
  if (request.moves)
    for (Move m : *request.moves) {
      states->emplace_back();
      pos.do_move(m, states->back());
    }

  Search::LimitsType limits;
  limits.nodes = request.nodes;
  limits.startTime = now();
  const Search::Outcome found = Search::search_silently(pos, states, limits);
  result.nodes = found.nodes;
  if (found.best == MoveNone) {
    error = "the search gave no best move";
    return false;
  }
  if (!found.scored) {
    error = "the search ended without a scored line";
    return false;
  }
  result.best = found.best;
  result.score = search_score(found.score, found.previousScore);
  return true;
}

}  // namespace Torvane::Datagen
