#pragma once

// Game lines, the text form of a self-play game, and the parser that checks one
// and replays its moves on the board:
//
//   <start FEN>|<result>|<move> <score> <move> <score> ...
//
// the result from White's side (1-0, 0-1, 1/2-1/2), then one UCI move per
// recorded position with the search score of that position from the side to
// move, in centipawns or as "#N" / "#-N" for a mate in N moves for / against it
// (train/GAMEFORMAT.md).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/position.h"
#include "board/types.h"
#include "games/rules.h"

namespace Torvane::Games {

// The scores a game line may hold: centipawns beyond the 16 bits a packed
// position keeps are not search output, and mates are counted in moves.
constexpr int MaxScoreCp = 32767;
constexpr int MaxMateMoves = 1000;

enum class Result : int { BlackWins = -1, Draw = 0, WhiteWins = 1 };

// One recorded position of a game: what was played from it and what the search
// said about it, with the facts the data filters ask for.
struct GamePosition {
  Move move;
  int score;        // centipawns for the side to move, or with `mate` the N of "#N"
  bool mate;        // score is a mate distance in moves (negative: getting mated)
  int ply;          // 2 * (fullmove - 1) + (Black to move), counted on from the start FEN
  Color sideToMove;
  bool inCheck;     // the side to move is in check
  bool capture;     // the move captures (en passant included)
  bool promotion;   // the move promotes
  bool scored = true;  // false: the game gave no score (a PGN move without one); score is then 0
};

struct Game {
  std::string fen;  // start position
  Result result = Result::Draw;
  std::vector<GamePosition> positions;

  // The game result from the side to move's point of view: 1 win, 0 draw, -1 loss.
  static int result_for(Result r, Color sideToMove) {
    return sideToMove == WHITE ? int(r) : -int(r);
  }
};

// Checks game lines and replays them. One parser per thread: it keeps its board
// and state records between games, so once warm it allocates nothing.
class GameParser {
 public:
  // Fills game from line, or returns false with reason set to the first fault
  // ("bad FEN: ...", "bad result \"2-0\"", "illegal move e2e5 at ply 17",
  // "bad score \"x\" at ply 3", "move without a score at ply 9", ...); plies are
  // game plies as in GamePosition. A rejected line leaves game unspecified.
  bool parse(std::string_view line, Game& game, std::string& reason);

  // Replays a game that parse() accepted, calling f(const Position&, const
  // GamePosition&) with the board before each recorded move.
  template <typename F>
  void replay(const Game& game, F&& f) {
    start(game.fen, game.positions.size());
    for (std::size_t i = 0; i < game.positions.size(); ++i) {
      f(static_cast<const Position&>(pos_), game.positions[i]);
      pos_.do_move(game.positions[i].move, states_[i + 1]);
    }
  }

 private:
  void start(const std::string& fen, std::size_t moves);

  Position pos_;
  // One state record per ply; the board's records point to their predecessors,
  // so the vector is sized before a replay and never grows during one.
  std::vector<StateInfo> states_;
};

}  // namespace Torvane::Games
