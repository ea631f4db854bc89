#include "train/datagen_engine.h"

#include <cstdlib>
#include <deque>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "board/bitbase.h"
#include "board/position.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/notation.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "tablebase/tbprobe.h"
#include "train/gamefile.h"
#include "util/misc.h"

namespace Torvane::Train {

namespace {

// Collects what the engine writes to standard output. The search thread writes
// while it runs and the generator reads only after the search has finished, and
// the thread pool's hand-over orders the two.
class OutputCapture : public std::streambuf {
 public:
  OutputCapture() { text.reserve(1 << 16); }
  void clear() { text.clear(); }
  const std::string& str() const { return text; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) text.push_back(char(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, std::size_t(n));
    return n;
  }

 private:
  std::string text;
};

OutputCapture Capture;
bool Configured = false;
int HashMb = 16;

// Next word after position `at` in `line`, or "" at the end.
std::string word_after(const std::string& line, std::size_t at) {
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t end = at;
  while (end < line.size() && line[end] != ' ') ++end;
  return line.substr(at, end - at);
}

bool is_integer(const std::string& s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

bool read_search_output(const std::string& output, SearchScore& score, std::string& bestMove,
                        std::string& error) {
  std::string lastInfo;
  bestMove.clear();

  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 5, "info ") == 0 && line.find(" score ") != std::string::npos &&
        line.find(" pv ") != std::string::npos)
      lastInfo = line;
    else if (line.compare(0, 9, "bestmove ") == 0)
      bestMove = word_after(line, 9);
  }

  if (bestMove.empty() || bestMove == "(none)") {
    error = "the search gave no best move";
    return false;
  }
  if (lastInfo.empty()) {
    error = "the search printed no info line with a score and a PV";
    return false;
  }

  const std::size_t at = lastInfo.find(" score ") + 7;
  const std::string kind = word_after(lastInfo, at);
  const std::string number = word_after(lastInfo, at + kind.size() + 1);
  if ((kind != "cp" && kind != "mate") || !is_integer(number) || number.size() > 9) {
    error = "unreadable score in \"" + lastInfo + "\"";
    return false;
  }

  const int n = std::atoi(number.c_str());
  score.mate = kind == "mate";
  if (score.mate) {
    score.text = "#" + number;
    score.value = n > 0 ? SearchScore::MateScore : -SearchScore::MateScore;
  } else {
    score.text = number;
    score.value = n;
  }
  return true;
}

void init_engine_process() {
  if (Configured) return;
  init_engine_tables();
  Bitbases::init();
  Endgames::init();
  UCI::init(Options);
  std::cout.rdbuf(&Capture);
  Configured = true;
}

bool configure_engine(const EngineConfig& config, std::string& error) {
  init_engine_process();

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
  Capture.clear();
  return true;
}

int tablebase_pieces() { return Tablebases::MaxCardinality; }

void start_search_thread() {
  // The table is sized here rather than by configure_engine, so that the process
  // that forks the searchers does not keep a table of its own.
  Options["Hash"] = std::to_string(HashMb);
  Threads.set(1);
  Search::clear();
  Capture.clear();
}

void stop_search_thread() { Threads.set(0); }

void EngineSearcher::new_game() { Search::clear(); }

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

  Capture.clear();
  Threads.start_thinking(pos, states, limits);
  Threads.main()->wait_for_search_finished();
  result.nodes = Threads.nodes_searched();

  std::string moveText;
  if (!read_search_output(Capture.str(), result.score, moveText, error)) return false;
  result.best = UCI::to_move(pos, moveText);
  if (result.best == MoveNone) {
    error = "the search's best move " + moveText + " is not legal in " + pos.fen();
    return false;
  }
  return true;
}

}  // namespace Torvane::Train
