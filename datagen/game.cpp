/*
 * Plays self-play games from a random opening to a decided result and writes them as training
 * lines. play_game takes a start position from make_opening, then before every search asks in turn
 * rules_end, the tablebases and adjudicate whether the game is over; if not, the searcher's move
 * is recorded and played. Moves, score texts and numeric scores grow in step, which lets game_line
 * pair them by index and adjudicate read the latest run. Random choices all come from the caller's
 * Rng, so the order of draws is part of what a seed means.
 */
#include "datagen/game.h"

#include <cstdlib>
#include <deque>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/move_text.h"
#include "games/rules.h"
#include "tablebase/tbprobe.h"

namespace Torvane::Datagen {

using namespace Games;

const char* result_text(Result r) {
  return r == Result::WhiteWins ? "1-0" : r == Result::BlackWins ? "0-1" : "1/2-1/2";
}

const char* reason_name(EndReason r) {
  static const char* const Names[] = {"none",     "checkmate", "stalemate",  "repetition",
                                      "fifty",    "material",  "tablebase",  "resign",
                                      "drawscore", "plycap"};
  static_assert(sizeof(Names) / sizeof(Names[0]) == std::size_t(EndReason::Count), "");
  return Names[int(r)];
}

EndReason rules_end(const Position& pos) {
  // The reasons of the rules come first, in the rules' own order.
  static_assert(int(EndReason::Material) == int(RuleEnd::Material) &&
                    int(EndReason::Repetition) == int(RuleEnd::Repetition) &&
                    int(EndReason::Checkmate) == int(RuleEnd::Checkmate),
                "");
  // The cast holds only while both enums number the rule endings alike, so a new rule ending has
  // to go in at the same place in each.
  return EndReason(int(rule_end(pos)));
}

// Writes result only when it returns a reason other than None. Resignation is tried first, so a
// decisive run of scores at the ply cap still goes to the winner.
EndReason adjudicate(const std::vector<int>& scores, Color lastScoredSide, int gamePly,
                     const Adjudication& rules, Result& result) {
  const int n = int(scores.size());

  if (rules.resignPlies > 0 && n >= rules.resignPlies) {
    int winning = 0;  // +1 White, -1 Black, 2 mixed
    Color side = lastScoredSide;
    // Walks back from the newest score, flipping the side because each score is from its own
    // mover's view. White's 1600 gives +1, and Black's -1600 one ply earlier also gives +1: both
    // say White wins. One score below the threshold, or one that names the other side, breaks the
    // run.
    for (int i = n - 1; i >= n - rules.resignPlies; --i, side = ~side) {
      const int s = scores[i];
      if (std::abs(s) < rules.resignScore) {
        winning = 2;
        break;
      }
      const int w = (s > 0) == (side == WHITE) ? 1 : -1;
      if (winning && winning != w) {
        winning = 2;
        break;
      }
      winning = w;
    }
    if (winning == 1 || winning == -1) {
      result = winning == 1 ? Result::WhiteWins : Result::BlackWins;
      return EndReason::Resignation;
    }
  }

  // The ply bound is strict, unlike the cap below: with drawAfterPly 80 the first ply that can end
  // this way is 81.
  if (gamePly > rules.drawAfterPly && rules.drawPlies > 0 && n >= rules.drawPlies) {
    bool level = true;
    for (int i = n - rules.drawPlies; i < n && level; ++i)
      level = std::abs(scores[i]) <= rules.drawScore;
    if (level) {
      result = Result::Draw;
      return EndReason::DrawScore;
    }
  }

  if (gamePly >= rules.plyCap) {
    result = Result::Draw;
    return EndReason::PlyCap;
  }
  return EndReason::None;
}

std::string game_line(const SelfPlayGame& game) {
  std::string line = game.startFen;
  line += '|';
  line += result_text(game.result);
  line += '|';
  for (std::size_t i = 0; i < game.moves.size(); ++i) {
    if (i) line += ' ';
    line += move_text(game.moves[i], false);
    line += ' ';
    line += game.scores[i];
  }
  return line;
}

namespace {

// The piece count includes the kings. Positions with castling rights are left out because Syzygy
// tables do not cover them, and pieces of 0 turns the probing off.
bool tablebase_covers(const Position& pos, int pieces) {
  return pieces && popcount(pos.pieces()) <= pieces && !pos.castling_rights(WHITE) &&
         !pos.castling_rights(BLACK);
}

// The tablebase verdict on pos; false when no table answers.
bool tablebase_result(Position& pos, Result& result) {
  Tablebases::ProbeState state;
  const Tablebases::WDLScore wdl = Tablebases::probe_wdl(pos, &state);
  if (state == Tablebases::FAIL) return false;
  // Wins and losses the fifty-move rule spoils are draws.
  const Color us = pos.side_to_move();
  // The verdict is from the side to move's view, so it is turned into a colour here: a loss with
  // Black to move is a White win.
  if (wdl == Tablebases::WDLWin)
    result = us == WHITE ? Result::WhiteWins : Result::BlackWins;
  else if (wdl == Tablebases::WDLLoss)
    result = us == WHITE ? Result::BlackWins : Result::WhiteWins;
  else
    result = Result::Draw;
  return true;
}

}  // namespace

bool make_opening(const GameSettings& settings, Rng& rng, std::string& fen, int attempts) {
  // The +1 makes maxPlies reachable, as below() excludes its bound: 8 and 9 give a spread of 2,
  // hence 8 plus 0 or 1. maxPlies must not be under minPlies, since below() needs a positive
  // argument.
  const int spread = settings.maxPlies - settings.minPlies + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::string& base =
        settings.openings.empty()
            ? std::string(StartFEN)
            : settings.openings[rng.below(std::uint32_t(settings.openings.size()))];
    const int plies = settings.minPlies + int(rng.below(std::uint32_t(spread)));

    // A deque keeps references to its elements valid across emplace_back, so states already handed
    // to pos stay put while more are added.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(base, false, &states.back(), nullptr);
    bool stuck = false;
    for (int i = 0; i < plies && !stuck; ++i) {
      MoveList<Legal> moves(pos);
      // Mate or stalemate before the wanted number of plies: the whole attempt is thrown away and
      // a new base and length are drawn.
      if (moves.size() == 0) {
        stuck = true;
        break;
      }
      const Move m = moves.begin()[rng.below(std::uint32_t(moves.size()))].move;
      states.emplace_back();
      pos.do_move(m, states.back());
    }
    if (stuck) continue;

    // The game starts afresh from this FEN, so it is judged without its history.
    fen = pos.fen();
    StateInfo st;
    Position start;
    start.set(fen, false, &st, nullptr);
    if (rules_end(start) != EndReason::None) continue;
    Result ignored;
    // A start the tables already answer would end in play_game before its first search and give a
    // game without moves.
    if (tablebase_covers(start, settings.tablebasePieces) && tablebase_result(start, ignored))
      continue;
    return true;
  }
  // By now fen may hold the last rejected position, so it is meaningful only when true is
  // returned.
  return false;
}

bool play_game(Searcher& searcher, const GameSettings& settings, Rng& rng, SelfPlayGame& game,
               std::string& error) {
  constexpr int MaxDrops = 1000;
  std::vector<int> values;
  values.reserve(512);

  // One pass per opening; the loop repeats only when the first search finds the opening too
  // lopsided. The limit on drops keeps a very tight maxOpeningScore from looping forever.
  for (int dropped = 0;; ++dropped) {
    if (dropped == MaxDrops) {
      error = std::to_string(MaxDrops) + " openings in a row scored beyond " +
              std::to_string(settings.maxOpeningScore) + " cp on their first search";
      return false;
    }

    // Clears what a dropped opening left behind, its node count included, so the drop counter has
    // to be set after this.
    game = SelfPlayGame();
    game.droppedOpenings = dropped;
    if (!make_opening(settings, rng, game.startFen)) {
      error = "no opening position left a game to play (every try ended at once)";
      return false;
    }
    searcher.new_game();
    values.clear();

    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(game.startFen, false, &states.back(), nullptr);

    SearchRequest request;
    request.startFen = game.startFen;
    // Points at the list that grows below, so the same request describes the current position at
    // each search.
    request.moves = &game.moves;
    request.nodes = settings.nodes;

    bool droppedThis = false;
    while (true) {
      // The first rule that applies ends the game: the rules, the tables, then
      // the adjudications on the scores seen so far.
      game.reason = rules_end(pos);
      if (game.reason != EndReason::None) {
        const Color loser = pos.side_to_move();
        game.result = game.reason != EndReason::Checkmate ? Result::Draw
                      : loser == WHITE                    ? Result::BlackWins
                                                          : Result::WhiteWins;
        break;
      }
      if (tablebase_covers(pos, settings.tablebasePieces) && tablebase_result(pos, game.result)) {
        game.reason = EndReason::Tablebase;
        break;
      }
      if (!values.empty()) {
        // The last score belongs to the side that has just moved, the opposite of the side now to
        // move.
        game.reason = adjudicate(values, ~pos.side_to_move(), pos.game_ply(),
                                 settings.adjudication, game.result);
        if (game.reason != EndReason::None) break;
      }

      // The empty error is how the caller tells an abandoned game from a failed search.
      if (settings.stop && settings.stop->load()) {
        error.clear();
        return false;
      }
      SearchResult found;
      if (!searcher.search(request, found, error)) return false;
      game.nodes += found.nodes;

      // Only the first search can drop an opening. A mate counts as MateScore, 100000, so it is
      // far beyond the default limit of 400.
      if (game.moves.empty() && std::abs(found.score.value) > settings.maxOpeningScore) {
        droppedThis = true;
        break;
      }

      // Record and board advance together: the next search replays game.moves from startFen and
      // must arrive at the position pos holds.
      game.moves.push_back(found.best);
      game.scores.push_back(found.score.text);
      values.push_back(found.score.value);
      states.emplace_back();
      pos.do_move(found.best, states.back());
    }
    if (!droppedThis) return true;
  }
}

}  // namespace Torvane::Datagen
