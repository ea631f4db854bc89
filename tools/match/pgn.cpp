/*
 * Turns a finished game into PGN text and scans PGN text back into games. Writing builds one
 * string: tag pairs first, then the move text, passed token by token through a line wrapper that
 * works on that string and the offset where its current line starts. Reading is a single forward
 * scan that gathers tags and moves in one pending game, which joins the list only when a result
 * token arrives. No board is involved, so moves are plain text in both directions.
 */
#include "pgn.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace Torvane::Match {

namespace {

std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm = {};
  // The local date, not UTC. localtime_r fills our own struct, so threads finishing games together
  // do not share a buffer.
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y.%m.%d", &tm);
  return buf;
}

std::string quoted(const std::string& s) {
  std::string q;
  // A value a"b is written as a\"b, and read_pgn undoes it. Values must stay on one line, since
  // the reader ends a tag pair at the newline.
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q;
}

void tag(std::string& out, const char* name, const std::string& value) {
  out += '[';
  out += name;
  out += " \"" + quoted(value) + "\"]\n";
}

// "+0.31/12 0.152s", "-M3/20 1.003s": the mover's view, as in most match tools.
std::string comment(const PlyRecord& p) {
  char buf[64];
  std::string s;
  // Without a score only the time is written. A plain score is in hundredths (31 prints as +0.31);
  // a mate score is a signed distance (-3 prints as -M3).
  if (p.hasScore) {
    if (p.mate)
      std::snprintf(buf, sizeof buf, "%cM%d/%d ", p.score > 0 ? '+' : '-', p.score < 0 ? -p.score : p.score, p.depth);
    else
      std::snprintf(buf, sizeof buf, "%+.2f/%d ", p.score / 100.0, p.depth);
    s = buf;
  }
  std::snprintf(buf, sizeof buf, "%.3fs", p.timeMs / 1000.0);
  return s + buf;
}

// Full-move number and side to move of a FEN (its last two fields).
void fen_move(const std::string& fen, int& moveNumber, bool& blackToMove) {
  std::istringstream ss(fen);
  std::string placement, side, castling, ep;
  int halfmove = 0;
  // A FEN that ends before its counters leaves this 1 in place; a move number that does not parse
  // becomes 0 and is raised to 1 below.
  moveNumber = 1;
  ss >> placement >> side >> castling >> ep >> halfmove >> moveNumber;
  blackToMove = side == "b";
  if (moveNumber < 1) moveNumber = 1;
}

// Appends a token to the move text, breaking lines before 80 columns.
void word(std::string& out, std::size_t& lineStart, const std::string& w) {
  // Nothing on the current line yet means no separator. Otherwise the space counts too: after 70
  // columns a word of 8 still fits (79), one of 9 starts a new line. Words are never split, so a
  // longer one overflows.
  if (out.size() > lineStart) {
    if (out.size() - lineStart + 1 + w.size() > 79) {
      out += '\n';
      lineStart = out.size();
    } else
      out += ' ';
  }
  out += w;
}

}  // namespace

const char* result_text(GameResult r) {
  switch (r) {
  case GameResult::WhiteWins: return "1-0";
  case GameResult::BlackWins: return "0-1";
  case GameResult::Draw: return "1/2-1/2";
  case GameResult::None: break;
  }
  return "*";
}

std::string pgn_game(const GameRecord& g, const PgnContext& ctx) {
  std::string out;
  tag(out, "Event", ctx.event);
  tag(out, "Site", ctx.site);
  tag(out, "Date", ctx.date.empty() ? today() : ctx.date);
  tag(out, "Round", std::to_string(g.round));
  tag(out, "White", g.white);
  tag(out, "Black", g.black);
  tag(out, "Result", result_text(g.result));
  // PGN wants SetUp "1" beside a FEN tag; a game from the normal start position needs neither.
  if (!g.startpos) {
    tag(out, "FEN", g.fen);
    tag(out, "SetUp", "1");
  }
  if (g.whiteTc == g.blackTc)
    tag(out, "TimeControl", g.whiteTc);
  else {
    tag(out, "WhiteTimeControl", g.whiteTc);
    tag(out, "BlackTimeControl", g.blackTc);
  }
  tag(out, "Termination", termination_tag(g.ending));
  tag(out, "PlyCount", std::to_string(g.plies.size()));
  out += '\n';

  int moveNumber;
  bool black;
  fen_move(g.fen, moveNumber, black);
  // Wrapping counts from here, so the tag lines above do not affect it.
  std::size_t lineStart = out.size();
  // From a FEN with Black to move at move 12 this gives "12... Nf6 {...} 13. e4 {...} e5 {...}":
  // the number goes before White's moves and a leading Black move, and rises after each Black
  // move.
  for (std::size_t i = 0; i < g.plies.size(); ++i) {
    if (!black)
      word(out, lineStart, std::to_string(moveNumber) + ".");
    else if (i == 0)
      word(out, lineStart, std::to_string(moveNumber) + "...");
    word(out, lineStart, g.plies[i].san);
    word(out, lineStart, "{" + comment(g.plies[i]) + "}");
    if (black) ++moveNumber;
    black = !black;
  }
  if (!g.reason.empty()) {
    // A closing brace would end the comment early, and a newline would upset the column count in
    // word().
    std::string reason = g.reason;
    for (char& c : reason)
      if (c == '{' || c == '}' || c == '\n') c = ' ';
    word(out, lineStart, "{" + reason + "}");
  }
  word(out, lineStart, result_text(g.result));
  out += "\n\n";
  return out;
}

std::vector<PgnGame> read_pgn(const std::string& text) {
  std::vector<PgnGame> games;
  PgnGame cur;
  bool inGame = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Every branch must move i forward, or the scan would never end.
  while (i < n) {
    const char c = text[i];
    if (std::isspace((unsigned char)c)) {
      ++i;
    } else if (c == '[') {
      // A tag pair: [Name "value"]
      const std::size_t close = text.find('\n', i);
      const std::string l = text.substr(i, close == std::string::npos ? std::string::npos : close - i);
      i = close == std::string::npos ? n : close + 1;
      if (!cur.moves.empty()) {
        // Tags after moves without a result: the previous game was cut off.
        cur = PgnGame{};
      }
      inGame = true;
      const std::size_t sp = l.find(' ');
      const std::size_t q1 = l.find('"');
      const std::size_t q2 = l.rfind('"');
      // A tag line without a quoted value is skipped.
      if (sp == std::string::npos || q1 == std::string::npos || q2 <= q1) continue;
      std::string value;
      for (std::size_t k = q1 + 1; k < q2; ++k) {
        // Drops the escaping backslash and keeps what follows; the bound stops it from taking in
        // the closing quote.
        if (l[k] == '\\' && k + 1 < q2) ++k;
        value += l[k];
      }
      // In [Event "x"] the space is at 6, so the name is the 5 characters after the bracket. A
      // repeated tag overwrites the earlier value.
      cur.tags[l.substr(1, sp - 1)] = value;
    } else if (c == '{') {
      const std::size_t close = text.find('}', i);
      if (close == std::string::npos) break;  // cut off inside a comment
      i = close + 1;
    } else if (c == ';') {
      const std::size_t close = text.find('\n', i);
      i = close == std::string::npos ? n : close + 1;
    } else if (c == '(') {
      // Variations nest: "(a (b) c)" takes depth through 1, 2, 1, 0, and only the last bracket
      // ends the skip.
      int depth = 0;
      for (; i < n; ++i) {
        if (text[i] == '(') ++depth;
        else if (text[i] == ')' && --depth == 0) break;
      }
      ++i;
    } else {
      std::size_t j = i;
      while (j < n && !std::isspace((unsigned char)text[j]) && text[j] != '{' && text[j] != '(' && text[j] != ';')
        ++j;
      std::string token = text.substr(i, j - i);
      i = j;
      if (token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*") {
        // A cut-off "1/2" is no result token, so a truncated last game never ends.
        if (inGame) {
          cur.result = token;
          // i already stands just past the token.
          cur.endOffset = i;
          games.push_back(std::move(cur));
        }
        // cur may have been moved from, so it is replaced before the next game uses it.
        cur = PgnGame{};
        inGame = false;
        continue;
      }
      if (token[0] == '$') continue;
      // Move numbers: "12." or "12..." possibly glued to the move ("12.e4").
      std::size_t k = 0;
      while (k < token.size() && std::isdigit((unsigned char)token[k])) ++k;
      // "12.e4" leaves "e4", and "12." leaves nothing and is dropped. "0-0" also starts with a
      // digit but has no dot after it, so it stays whole as a move.
      if (k < token.size() && token[k] == '.') {
        while (k < token.size() && token[k] == '.') ++k;
        token = token.substr(k);
      } else if (k == token.size())
        continue;  // a bare number
      if (!token.empty()) {
        inGame = true;
        cur.moves.push_back(token);
      }
    }
  }
  return games;
}

}  // namespace Torvane::Match
