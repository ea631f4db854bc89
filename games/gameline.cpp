/*
 * Reads a game line by playing it out, so each accepted move was possible on the board. parse()
 * cuts the line at its two bars, has the FEN checked, then takes moves and scores in pairs,
 * reading each move against the position the earlier ones led to. start() sets up the board for
 * parse() and for replay() in the header; both work on the same pos_ and states_, so a new call
 * discards the game before.
 */
#include "games/gameline.h"

#include "board/movegen.h"
#include "board/move_text.h"

namespace Torvane::Games {

// ---------------------------------------------------------------------------
// Game lines

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Splits off the next blank-separated token of s starting at i.
std::string_view next_token(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
  const std::size_t start = i;
  while (i < s.size() && !is_space(s[i])) ++i;
  // At the end of s the token is empty, which callers take as the end of the list.
  return s.substr(start, i - start);
}

// A decimal integer with an optional minus sign, within [-limit, limit].
bool parse_int(std::string_view s, int limit, int& value) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // The limit is tested after each digit, so v cannot overflow however long the text is. With
    // limit 1000, "1001" passes through 1, 10 and 100 and fails at 1001.
    v = v * 10 + (s[i] - '0');
    if (v > limit) return false;
  }
  value = int(negative ? -v : v);
  return true;
}


std::string quoted(std::string_view s) {
  // A runaway token would swamp the message.
  if (s.size() > 40) return "\"" + std::string(s.substr(0, 40)) + "...\"";
  return "\"" + std::string(s) + "\"";
}

}  // namespace

void GameParser::start(const std::string& fen, std::size_t moves) {
  // Record 0 holds the start position and record k + 1 the one after move k. Growing has to come
  // before set(), which is given the address of the first record.
  if (states_.size() < moves + 1) states_.resize(moves + 1);
  pos_.set(fen, false, &states_[0], nullptr);
}

bool GameParser::parse(std::string_view line, Game& game, std::string& reason) {
  game.positions.clear();
  if (line.find_first_not_of(" \t") == std::string_view::npos) {
    reason = "empty line";
    return false;
  }

  const std::size_t bar1 = line.find('|');
  const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
  if (bar2 == std::string_view::npos || line.find('|', bar2 + 1) != std::string_view::npos) {
    std::size_t fields = 1;
    for (char c : line) fields += c == '|';
    reason = "expected 3 fields separated by '|', found " + std::to_string(fields);
    return false;
  }

  game.fen.assign(line.substr(0, bar1));
  std::string fenReason;
  if (!Position::validate_fen(game.fen, false, fenReason)) {
    reason = "bad FEN: " + fenReason;
    return false;
  }

  const std::string_view result = line.substr(bar1 + 1, bar2 - bar1 - 1);
  if (result == "1-0") game.result = Result::WhiteWins;
  else if (result == "0-1") game.result = Result::BlackWins;
  else if (result == "1/2-1/2") game.result = Result::Draw;
  else {
    reason = "bad result " + quoted(result);
    return false;
  }

  const std::string_view moves = line.substr(bar2 + 1);
  std::size_t tokens = 0;
  for (std::size_t i = 0; !next_token(moves, i).empty();) ++tokens;

  // Rounding up gives a last move without a score its own turn: 5 tokens make 3 pairs, and the
  // third reaches the fault below instead of being dropped.
  start(game.fen, (tokens + 1) / 2);
  std::size_t i = 0;
  for (std::size_t k = 0; k < (tokens + 1) / 2; ++k) {
    const std::string_view moveText = next_token(moves, i);
    const std::string_view scoreText = next_token(moves, i);
    const int ply = pos_.game_ply();
    auto at = [ply] { return " at ply " + std::to_string(ply); };

    GamePosition gp;
    gp.move = parse_move(pos_, moveText);
    if (gp.move == MoveNone) {
      // Tell text that is no move at all from a move the position does not allow.
      reason = is_move_text(moveText) ? "illegal move " + std::string(moveText) + at()
                                                         : "bad move " + quoted(moveText) + at();
      return false;
    }
    if (scoreText.empty()) {
      reason = "move without a score" + at();
      return false;
    }
    gp.mate = scoreText[0] == '#';
    // "#-3" gives a mate with score -3; "#0" is refused, as its sign could not tell who mates.
    const bool scoreOk = gp.mate ? parse_int(scoreText.substr(1), MaxMateMoves, gp.score) && gp.score != 0
                                 : parse_int(scoreText, MaxScoreCp, gp.score);
    if (!scoreOk) {
      reason = "bad score " + quoted(scoreText) + at();
      return false;
    }
    // These facts belong to the position before the move, so they are read before do_move()
    // changes the board.
    gp.ply = ply;
    gp.sideToMove = pos_.side_to_move();
    gp.inCheck = pos_.checkers() != 0;
    gp.capture = pos_.capture(gp.move);
    gp.promotion = type_of(gp.move) == Promotion;
    game.positions.push_back(gp);
    pos_.do_move(gp.move, states_[k + 1]);
  }
  return true;
}

}  // namespace Torvane::Games
