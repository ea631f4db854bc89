/*
 * Turns PGN text into the same Game records that game lines give. PgnGameReader::next() gathers
 * the lines of one game, and parse_pgn_game() reads its tags, then walks the move text with a
 * board that follows the main line. Each move is looked up among that board's legal moves, and a
 * comment's score goes to the move pushed last. The first fault ends a game with a reason, yet
 * next() still returns true for it, so callers must look at the reason and can go on to the
 * following game.
 */
#include "games/pgn.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>

#include "board/movegen.h"
#include "board/position.h"

namespace Torvane::Games {

namespace {

const char* const StartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = char(std::tolower((unsigned char)c));
  return l;
}

PieceType piece_of_letter(char c) {
  switch (c) {
  case 'N': return KNIGHT;
  case 'B': return BISHOP;
  case 'R': return ROOK;
  case 'Q': return QUEEN;
  case 'K': return KING;
  default: return NO_PIECE_TYPE;
  }
}

// Reads the tag section: [Name "value"] pairs, up to the first text that is no tag.
bool read_tags(std::string_view text, std::size_t& i, std::string& fen, std::string& variant, std::string& result,
               std::string& reason) {
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] != '[') return true;
    std::size_t j = i + 1;
    while (j < text.size() && !blank(text[j]) && text[j] != '"' && text[j] != ']') ++j;
    const std::string name(text.substr(i + 1, j - i - 1));
    while (j < text.size() && blank(text[j])) ++j;
    std::string value;
    bool closed = false;
    if (j < text.size() && text[j] == '"') {
      for (++j; j < text.size() && text[j] != '\n'; ++j) {
        // A backslash takes the next character as it is, so \" does not end the value.
        if (text[j] == '\\' && j + 1 < text.size()) value += text[++j];
        else if (text[j] == '"') {
          closed = true;
          break;
        } else
          value += text[j];
      }
    }
    // The search starts at the closing quote, so a ']' inside the value, as in [Event "a]b"], does
    // not end the tag.
    const std::size_t end = closed ? text.find(']', j) : std::string_view::npos;
    if (name.empty() || end == std::string_view::npos || text.substr(j + 1, end - j - 1).find('\n') != std::string_view::npos) {
      const std::size_t eol = text.find('\n', i);
      reason = "bad tag line " + std::string(text.substr(i, std::min<std::size_t>(eol - i, 60)));
      return false;
    }
    // Other tags are dropped, a repeated one keeps its last value, and an absent one leaves the
    // caller's string alone, which is how the default start position survives.
    if (name == "FEN") fen = value;
    else if (name == "Variant") variant = value;
    else if (name == "Result") result = value;
    i = end + 1;
  }
}

}  // namespace

bool is_pgn_file(const std::string& path) {
  std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.extension() == ".xz" || name.extension() == ".gz") name = name.stem();
  return lower(name.extension().string()) == ".pgn";
}

Move san_move(const Position& pos, std::string_view text) {
  std::string s(text);
  while (!s.empty() && std::strchr("+#!?", s.back())) s.pop_back();
  if (s.size() > 4 && s.compare(s.size() - 4, 4, "e.p.") == 0) s.resize(s.size() - 4);
  while (!s.empty() && blank(s.back())) s.pop_back();
  for (char& c : s)
    if (c == '0') c = 'O';  // "0-0"; no square has a zero

  if (s == "O-O" || s == "O-O-O") {
    // Castling is "king takes own rook": the rook's side tells the two apart.
    for (const auto& m : MoveList<Legal>(pos))
      if (type_of(m.move) == Castling && (to_sq(m.move) > from_sq(m.move)) == (s == "O-O")) return m.move;
    return MoveNone;
  }

  PieceType piece = PAWN;
  std::size_t i = 0;
  if (!s.empty() && piece_of_letter(s[0]) != NO_PIECE_TYPE) piece = piece_of_letter(s[i++]);

  // A promotion at the end, as "=Q" or a bare "Q".
  PieceType promotion = NO_PIECE_TYPE;
  // Only a pawn's text can end in a promotion. The size test leaves at least one character after
  // pop_back(), so back() is still valid for the '=' test.
  if (s.size() >= 2 && piece_of_letter(s.back()) != NO_PIECE_TYPE && piece_of_letter(s.back()) != KING &&
      piece == PAWN) {
    promotion = piece_of_letter(s.back());
    s.pop_back();
    if (s.back() == '=') s.pop_back();
  }

  // What is left: an optional from-file and from-rank, an 'x' or '-', the target.
  std::string squares;
  for (; i < s.size(); ++i)
    if (s[i] != 'x' && s[i] != '-' && s[i] != ':') squares += s[i];
  // Two characters are the target alone, three add a file or a rank, four add both: "Nbd7" leaves
  // "bd7", "Qh4xe1" leaves "h4e1".
  if (squares.size() < 2 || squares.size() > 4) return MoveNone;
  const char tf = squares[squares.size() - 2], tr = squares.back();
  if (tf < 'a' || tf > 'h' || tr < '1' || tr > '8') return MoveNone;
  const Square target = make_square(File(tf - 'a'), Rank(tr - '1'));
  int fromFile = -1, fromRank = -1;
  // Takes what stands before the target, file before rank and each at most once; "bd7" gives
  // fromFile 1 and no rank.
  for (std::size_t k = 0; k + 2 < squares.size(); ++k) {
    const char c = squares[k];
    if (c >= 'a' && c <= 'h' && fromFile < 0 && fromRank < 0) fromFile = c - 'a';
    else if (c >= '1' && c <= '8' && fromRank < 0) fromRank = c - '1';
    else return MoveNone;
  }

  // Going through legal moves only means that a pinned second knight does not make "Nd7"
  // ambiguous. Castling is passed over because its target is the rook's square, so "Kh1" could
  // otherwise match it.
  Move found = MoveNone;
  for (const auto& m : MoveList<Legal>(pos)) {
    const Square from = from_sq(m.move);
    if (type_of(m.move) == Castling || to_sq(m.move) != target || type_of(pos.moved_piece(m.move)) != piece ||
        (fromFile >= 0 && file_of(from) != fromFile) || (fromRank >= 0 && rank_of(from) != fromRank))
      continue;
    const bool promotes = type_of(m.move) == Promotion;
    // A pawn's promotions on one square differ only in the new piece, so that must match too; "e8"
    // without a piece names none of them.
    if (promotes != (promotion != NO_PIECE_TYPE) || (promotes && promotion_type(m.move) != promotion)) continue;
    if (found != MoveNone) return MoveNone;  // ambiguous
    found = m.move;
  }
  return found;
}

// score is set only when true is returned with an empty reason, but mate is written in every case,
// so it means nothing after a false.
bool comment_score(std::string_view comment, int& score, bool& mate, std::string& reason) {
  std::size_t i = 0;
  while (i < comment.size() && blank(comment[i])) ++i;
  const std::size_t start = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < comment.size() && std::isdigit((unsigned char)comment[i])) ++i;
    return comment.substr(from, i - from);
  };
  bool negative = false;
  if (i < comment.size() && (comment[i] == '+' || comment[i] == '-')) negative = comment[i++] == '-';
  mate = i < comment.size() && comment[i] == 'M';
  if (mate) ++i;
  const std::string_view whole = digits();
  std::string_view fraction;
  if (!mate && i < comment.size() && comment[i] == '.') {
    ++i;
    fraction = digits();
  }
  // The slash and the digits after it tell a score from other text: "book" has no digits at all,
  // and "1/2-1/2" fails below because '-' follows the 2.
  if (whole.empty() || i == comment.size() || comment[i] != '/') return false;
  ++i;
  if (digits().empty() || (i < comment.size() && !blank(comment[i]) && comment[i] != ',')) return false;

  const std::string text(comment.substr(start, i - start));
  // More than 7 digits become -1, which the range test refuses, so stoll() cannot throw and the
  // product below cannot overflow.
  long long value = whole.size() > 7 ? -1 : std::stoll(std::string(whole));
  if (!mate && value >= 0) {
    // Hundredths, rounded at the third decimal.
    const std::string f = std::string(fraction) + "000";
    // The added zeros make sure three decimals are there: "0.3" gives 30, and "0.315" gives 0 + 30
    // + 1 + 1 = 32. The sign comes later, so "-0.315" gives -32.
    value = value * 100 + (f[0] - '0') * 10 + (f[1] - '0') + (f[2] >= '5');
  }
  // Tested after rounding, so "327.67" is kept and "327.675", which becomes 32768, is refused. A
  // mate in 0 is refused as well.
  if (value < 0 || (mate ? value < 1 || value > MaxMateMoves : value > MaxScoreCp)) {
    reason = "score \"" + text + "\" beyond what a game file holds";
    return true;
  }
  score = int(negative ? -value : value);
  reason.clear();
  return true;
}

bool parse_pgn_game(std::string_view text, Game& game, std::string& reason) {
  game.positions.clear();
  std::string fen = StartPosition, variant, resultTag;
  std::size_t i = 0;
  if (!read_tags(text, i, fen, variant, resultTag, reason)) return false;
  const std::string kind = lower(variant);
  if (!kind.empty() && kind != "standard" && kind != "from position" && kind != "fromposition") {
    reason = "variant \"" + variant + "\" is not standard chess";
    return false;
  }
  // A four-field FEN tag (EPD) starts at the first move.
  std::size_t fields = 0;
  for (std::size_t k = 0; k < fen.size(); ++k) fields += !blank(fen[k]) && (k == 0 || blank(fen[k - 1]));
  if (fields == 4) fen += " 0 1";
  std::string fenReason;
  if (!Position::validate_fen(fen, false, fenReason)) {
    reason = "bad FEN tag: " + fenReason;
    return false;
  }
  game.fen = fen;

  // The number of moves is not known ahead. A deque leaves its elements in place when it grows at
  // the end, which the board needs because its records point to their predecessors; a growing
  // vector could move them.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fen, false, &states.back(), nullptr);
  bool awaitingScore = false;  // the last move's comments may still bring its score
  std::string result;

  // Returns false only for a score out of range. awaitingScore is true only once a move was
  // pushed, so back() exists. It stays true past a comment without a score and turns false with
  // the first score, so later comments cannot replace it.
  auto take_comment = [&](std::string_view comment) {
    int score;
    bool mate;
    if (!awaitingScore || !comment_score(comment, score, mate, reason)) return true;
    if (!reason.empty()) {
      reason += " at ply " + std::to_string(game.positions.back().ply);
      return false;
    }
    game.positions.back().score = score;
    game.positions.back().mate = mate;
    game.positions.back().scored = true;
    awaitingScore = false;
    return true;
  };

  while (i < text.size() && result.empty()) {
    const char c = text[i];
    if (blank(c)) {
      ++i;
    } else if (c == '{') {
      const std::size_t close = text.find('}', i);
      if (close == std::string_view::npos) {
        reason = "a comment that never closes";
        return false;
      }
      if (!take_comment(text.substr(i + 1, close - i - 1))) return false;
      i = close + 1;
    } else if (c == ';') {
      const std::size_t eol = std::min(text.find('\n', i), text.size());
      if (!take_comment(text.substr(i + 1, eol - i - 1))) return false;
      i = eol;
    } else if (c == '(') {
      // A variation, with any inside it: skipped whole, comments and all.
      int depth = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == '{') {
          // Jumping to the closing brace keeps parentheses within a comment out of the count: in
          // "(1. d4 {good :)} d5)" only the last one brings depth back to 0.
          const std::size_t close = text.find('}', i);
          if (close == std::string_view::npos) break;
          i = close;
        } else if (text[i] == '(') ++depth;
        else if (text[i] == ')' && --depth == 0) break;
      }
      if (i == text.size()) {
        reason = "a variation that never closes";
        return false;
      }
      ++i;
    } else {
      std::size_t j = i;
      while (j < text.size() && !blank(text[j]) && !std::strchr("{};()", text[j])) ++j;
      std::string_view token = text.substr(i, j - i);
      i = j;
      if (token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*") {
        result = std::string(token);
        break;
      }
      if (token[0] == '$' || token == "e.p.") continue;
      // A move number, maybe glued to the move ("12.e4", "12...Nf6").
      std::size_t k = 0;
      while (k < token.size() && std::isdigit((unsigned char)token[k])) ++k;
      // Digits count as a move number only with a dot after them, so "0-0" reaches san_move()
      // whole. "12..." leaves nothing and is passed over.
      if (k < token.size() && token[k] == '.') {
        while (k < token.size() && token[k] == '.') ++k;
        token.remove_prefix(k);
        if (token.empty()) continue;
      }
      GamePosition gp{};
      gp.move = san_move(pos, token);
      gp.ply = pos.game_ply();
      if (gp.move == MoveNone) {
        reason = "illegal move " + std::string(token.substr(0, 20)) + " at ply " + std::to_string(gp.ply);
        return false;
      }
      gp.sideToMove = pos.side_to_move();
      gp.inCheck = pos.checkers() != 0;
      gp.capture = pos.capture(gp.move);
      gp.promotion = type_of(gp.move) == Promotion;
      gp.scored = false;
      game.positions.push_back(gp);
      states.emplace_back();
      pos.do_move(gp.move, states.back());
      awaitingScore = true;
    }
  }

  if (result.empty()) {
    reason = "no result after the moves";
    return false;
  }
  if (result == "*") {
    reason = "an unfinished game (result *)";
    return false;
  }
  // A missing tag or "*" claims nothing; any other must agree with the move text.
  if (!resultTag.empty() && resultTag != "*" && resultTag != result) {
    reason = "the Result tag says " + resultTag + " but the moves end in " + result;
    return false;
  }
  game.result = result == "1-0" ? Result::WhiteWins : result == "0-1" ? Result::BlackWins : Result::Draw;
  return true;
}

bool PgnGameReader::next(Game& game, std::string& reason) {
  text_.clear();
  firstLine_ = 0;
  bool moves = false, inComment = false;
  if (havePending_) {
    text_ = pending_ + "\n";
    firstLine_ = pendingLine_;
    havePending_ = false;
  }
  std::string_view line;
  while (lines_.next(line)) {
    // Some writers open the file with a UTF-8 byte order mark.
    if (lines_.line_number() == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    // Within a comment that runs over several lines, a line starting with '[' or '%' is comment
    // text and is kept.
    if (!inComment) {
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      if (line[first] == '%') continue;  // an escape line: not for us
      // A tag after move text begins the next game.
      if (line[first] == '[' && moves) {
        // Copied, because line views the reader's buffer, which the next read may move or refill.
        pending_.assign(line);
        pendingLine_ = lines_.line_number();
        havePending_ = true;
        break;
      }
      moves |= line[first] != '[';
    }
    if (!firstLine_) firstLine_ = lines_.line_number();
    text_.append(line).push_back('\n');
    // Carries the comment state over to the next line. A ';' outside braces ends the scan, since a
    // '{' after it opens nothing.
    for (char c : line) {
      if (inComment) inComment = c != '}';
      else if (c == '{') inComment = true;
      else if (c == ';') break;
    }
  }
  // A file cut inside a game: its whole games are used, the cut one is not a game.
  if (text_.empty() || (!havePending_ && lines_.failed())) return false;
  ++number_;
  reason.clear();
  // An empty reason means success to the caller, so a failure must not leave without one.
  if (!parse_pgn_game(text_, game, reason) && reason.empty()) reason = "unreadable game";
  return true;
}

std::string PgnGameReader::where() const {
  return lines_.path() + ": game " + std::to_string(number_) + " (line " + std::to_string(firstLine_) + ")";
}

}  // namespace Torvane::Games
