#pragma once

// The engine as the self-play generator drives it: inside this process, through
// the same thread pool and "go nodes N" search a GUI starts, one search thread.
// The search runs silently (Search::search_silently) and hands back the move
// "bestmove" would name and the score of its last "info" line with a PV.
//
// The engine keeps its search state in process-wide globals (thread pool, hash
// table, limits), so one process runs one game at a time; the generator runs
// several processes for several games at once.

#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"

namespace Torvane::Datagen {

// Score text as the training files carry it ("23", "-140", "#3", "#-2") and the
// same score as a number for the adjudication rules: centipawns, or
// +-MateScore for a mate for / against the side to move.
struct SearchScore {
  static constexpr int MateScore = 100000;

  std::string text;
  int value = 0;
  bool mate = false;
};

// The score as the training files write it, from the root score and the
// previous iteration's that the search's line would show (UCI::value).
SearchScore search_score(Value score, Value previousScore);

// Engine settings of a run.
struct EngineConfig {
  bool useNetwork = false;   // evaluate with a network rather than the classical terms
  std::string networkFile;   // empty: the network embedded in the binary
  int hashMb = 16;
  std::string syzygyPath;    // empty: no tablebases
};

// Everything a search needs before it is configured: the precomputed tables
// (those of init_board_tables and the endgame ones) and the option registry.
// Idempotent, and part of configure_engine.
void init_engine_process();

// The process-wide part: precomputed tables, options, the network and the
// tablebase registry. Call once, before any worker process is forked (the network
// is then shared by all of them) and before start_search_thread. Prints nothing;
// false with a reason when the network does not load or no tablebase is found.
bool configure_engine(const EngineConfig& config, std::string& error);

// Largest piece count of the tablebases found by configure_engine (0: none).
int tablebase_pieces();

// Creates the single search thread and its hash table. After a fork, in the
// process that will search.
void start_search_thread();
// Joins the search thread again (before the process ends).
void stop_search_thread();

// One position to search: the game's start position and the moves played since,
// so that the search sees the game's repetitions.
struct SearchRequest {
  std::string startFen;
  const std::vector<Move>* moves = nullptr;
  std::int64_t nodes = 5000;
};

struct SearchResult {
  Move best = MoveNone;
  SearchScore score;
  std::uint64_t nodes = 0;
};

// The searcher a game is played with; the engine's, or a scripted one in tests.
class Searcher {
 public:
  virtual ~Searcher() = default;
  // Forget everything learnt in earlier games ("ucinewgame").
  virtual void new_game() = 0;
  virtual bool search(const SearchRequest& request, SearchResult& result, std::string& error) = 0;
};

// The engine's own search, as configured above.
class EngineSearcher : public Searcher {
 public:
  void new_game() override;
  bool search(const SearchRequest& request, SearchResult& result, std::string& error) override;
};

}  // namespace Torvane::Datagen
