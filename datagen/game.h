#pragma once

// One self-play game: its opening, the rules and adjudications that end it, and
// its line in the training files:
//
//   <start FEN>|<result>|<move> <score> <move> <score> ...
//
// with one pair per searched position, the score from the side to move's view.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"
#include "datagen/engine.h"
#include "games/gameline.h"
#include "games/reader.h"

namespace Torvane {
class Position;
}

namespace Torvane::Datagen {

// The game files and rules the pipeline reads and writes.
using namespace Games;

// Small fast generator with a fixed output for a seed on every platform (the
// standard distributions are not), so a seed names the same games everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  std::uint32_t below(std::uint32_t n) {
    return std::uint32_t((std::uint64_t(std::uint32_t(next() >> 32)) * n) >> 32);
  }

 private:
  std::uint64_t s;
};

// Results are those of the game files (games/gameline.h).
const char* result_text(Result r);  // "1-0", "0-1", "1/2-1/2"

enum class EndReason {
  None,
  Checkmate,
  Stalemate,
  Repetition,   // the third occurrence of a position
  FiftyMoves,
  Material,     // neither side can mate
  Tablebase,
  Resignation,
  DrawScore,    // both sides saw a dead-level score for long enough
  PlyCap,
  Count
};
const char* reason_name(EndReason r);

// Whether the rules end the game at pos, and how (games/rules.h). pos must
// carry the game's states back to its start, for the repetition count.
EndReason rules_end(const Position& pos);

// Thresholds of the adjudications, in UCI centipawns and plies.
struct Adjudication {
  int resignScore = 1500;  // |score| at least this ...
  int resignPlies = 6;     // ... for this many plies in a row, the same side winning
  int drawScore = 8;       // |score| at most this ...
  int drawPlies = 12;      // ... for this many plies in a row ...
  int drawAfterPly = 80;   // ... once the game is past this ply
  int plyCap = 400;        // a draw once the game reaches this ply
};

// The adjudication that ends a game whose searched positions scored `scores`
// (side to move's view, oldest first; the last belongs to the position just
// before `gamePly`, the ply of the position now to move) and which side wins it.
EndReason adjudicate(const std::vector<int>& scores, Color lastScoredSide, int gamePly,
                     const Adjudication& rules, Result& result);

struct GameSettings {
  std::int64_t nodes = 5000;
  // Random plies after the opening position, uniform in [minPlies, maxPlies].
  int minPlies = 8, maxPlies = 9;
  // Opening positions to pick from; empty means the initial position.
  std::vector<std::string> openings;
  // A game whose first search scores beyond this is dropped.
  int maxOpeningScore = 400;
  // Adjudicate with the tablebases at this many pieces or fewer (0: never).
  int tablebasePieces = 0;
  Adjudication adjudication;
  // Checked before every search: when it is raised the game is abandoned.
  const std::atomic<bool>* stop = nullptr;
};

struct SelfPlayGame {
  std::string startFen;
  Result result = Result::Draw;
  EndReason reason = EndReason::None;
  std::vector<Move> moves;
  std::vector<std::string> scores;  // one per move
  std::uint64_t nodes = 0;
  int droppedOpenings = 0;  // openings given up on before this game
};

// The game's line in the training files, without the newline.
std::string game_line(const SelfPlayGame& game);

// A start position: an opening (or the initial position) with random legal plies
// played on it, from which the game is not over before its first search.
// False only when `attempts` tries all failed.
bool make_opening(const GameSettings& settings, Rng& rng, std::string& fen, int attempts = 1000);

// Plays one game with `searcher`. Openings whose first search scores beyond the
// limit are dropped and replaced (counted in game.droppedOpenings). False with a
// reason when the searcher fails or no usable opening turns up, and false with
// an empty reason when the stop flag was raised.
bool play_game(Searcher& searcher, const GameSettings& settings, Rng& rng, SelfPlayGame& game,
               std::string& error);

}  // namespace Torvane::Datagen
