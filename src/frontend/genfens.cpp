/*
 * Prints random openings that have a legal move and a search score within a margin. The request is
 * parsed first, then the book is indexed by line offsets, and each opening is drawn by picking a
 * start, playing random legal moves and running a check search, until one passes or the draws run
 * out. One random stream serves all the draws in turn, so adding or reordering a call to it
 * changes every opening that follows. The first error is reported and ends the command, and
 * openings already printed stand.
 */
#include "frontend/genfens.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "board/movegen.h"
#include "board/position.h"
#include "frontend/report.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/misc.h"

namespace Torvane {

namespace {

// Draws after one opening is given up as unfindable: a book of decided or dead
// positions must end the command in seconds, not hang the client that waits.
constexpr int MaxDrawsPerOpening = 1000;

// The engine's generator, started from a one-to-one mix of the seed (which it
// needs non-zero): seed 0 works, and seeds give streams of their own.
class Random {
 public:
  // Should the mix come out as 0, the generator starts from 1 instead.
  explicit Random(std::uint64_t seed) : prng(make_key(seed) ? make_key(seed) : 1) {}
  // Uniform enough in 0..n-1 for n far below 2^64.
  std::uint64_t below(std::uint64_t n) { return prng.rand<std::uint64_t>() % n; }

 private:
  PRNG prng;
};

// Swallows what the check searches print, so that only the openings reach the client.
class NullBuffer : public std::streambuf {
 protected:
  // Returning eof would tell the stream that the write failed and set its badbit; not_eof reports
  // success even for that value.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Takes unsigned decimal digits only. Eighteen digits always fit in 64 bits, so strtoll cannot
// overflow here and errno need not be checked. value is overwritten even when it turns out to be
// out of range.
bool read_int(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (word.empty() || word.size() > 18 || word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::strtoll(word.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// "A-B" or "N".
bool read_range(const std::string& word, int& low, int& high) {
  // "8" gives 8 to 8 and "8-9" gives 8 to 9. "-5" fails because the part before the dash is empty,
  // and "9-8" fails in the final comparison.
  const std::size_t dash = word.find('-');
  std::int64_t a, b;
  if (dash == std::string::npos) {
    if (!read_int(word, 0, 1000, a)) return false;
    b = a;
  } else if (!read_int(word.substr(0, dash), 0, 1000, a) || !read_int(word.substr(dash + 1), 0, 1000, b))
    return false;
  low = int(a), high = int(b);
  return low <= high;
}

void report(const std::string& error) { sync_cout << "info string ERROR: genfens: " << error << sync_endl; }

// Score of a depth-limited search of pos, from the side to move, in centipawns.
int search_score(Position& pos, StateListPtr& states, int depth) {
  // pos must have a legal move, since the result is read from rootMoves[0]; genfens makes sure of
  // that before the call.
  Search::LimitsType limits;
  limits.depth = depth;
  limits.startTime = now();
  NullBuffer sink;
  std::streambuf* out = std::cout.rdbuf(&sink);
  Threads.start_thinking(pos, states, limits);
  Threads.main()->wait_for_search_finished();
  // Restored only after the wait, because the search may print until it finishes, and before sink
  // goes out of scope, because std::cout would otherwise keep a dangling buffer.
  std::cout.rdbuf(out);
  // Centipawns as the protocol prints them: an endgame pawn is 100.
  return Threads.main()->rootMoves[0].score * 100 / PawnValueEg;
}

}  // namespace

// Fields are stored as they are read, so after a false result the request may be partly filled and
// must not be used.
bool parse_genfens(std::istream& is, GenfensRequest& r, std::string& error) {
  std::vector<std::string> words;
  for (std::string w; is >> w;) words.push_back(w);

  std::int64_t n;
  if (words.empty() || !read_int(words[0], 0, 100000000, n)) {
    error = "the first word must be the number of openings, 0 to 100000000";
    return false;
  }
  r.count = n;
  // The words after the count are pairs of key and value in free order; a repeated key takes its
  // last value.
  for (std::size_t i = 1; i < words.size(); i += 2) {
    const std::string& key = words[i];
    if (i + 1 == words.size()) {
      error = "\"" + key + "\" needs a value";
      return false;
    }
    const std::string& value = words[i + 1];
    // For depth and margin the comma expression stores the number only once read_int has accepted
    // it, and then yields true.
    bool ok = true;
    if (key == "seed") {
      errno = 0;
      char* end = nullptr;
      r.seed = std::strtoull(value.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value around, so the sign is refused
      // separately. The end pointer catches trailing characters and errno a number beyond 64 bits.
      ok = !value.empty() && value[0] != '-' && *end == '\0' && errno == 0;
    } else if (key == "book") {
      // Setting bit 0x20 makes ASCII letters lower case, so "None", "NONE" and "none" all choose
      // the start position.
      const bool none = value.size() == 4 && (value[0] | 0x20) == 'n' && (value[1] | 0x20) == 'o' &&
                        (value[2] | 0x20) == 'n' && (value[3] | 0x20) == 'e';
      r.book = none ? std::string() : value;
    } else if (key == "plies")
      ok = read_range(value, r.minPlies, r.maxPlies);
    else if (key == "depth")
      ok = read_int(value, 1, 30, n) && (r.depth = int(n), true);
    else if (key == "margin")
      ok = read_int(value, 1, 100000, n) && (r.margin = int(n), true);
    else {
      error = "unknown word \"" + key + "\" (seed, book, plies, depth and margin are known)";
      return false;
    }
    if (!ok) {
      error = "bad value \"" + value + "\" for " + key;
      return false;
    }
  }
  // Still -1 only if no "plies" was given, since read_range admits no negative number. The choice
  // waits until after the loop because "book" may be the last pair.
  if (r.minPlies < 0) {
    r.minPlies = r.book.empty() ? 8 : 2;
    r.maxPlies = r.book.empty() ? 9 : 4;
  }
  return true;
}

bool OpeningBook::open(const std::string& file, std::string& error) {
  path = file;
  lines.clear();
  struct stat st;
  std::ifstream in;
  if (::stat(file.c_str(), &st) != 0) {
    error = "cannot read the book " + file + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "cannot read the book " + file + ": not a regular file";
    return false;
  }
  // Binary mode keeps the offsets equal to byte positions, which position() later seeks to. A
  // first line of 59 characters puts the next one at offset 60.
  in.open(file, std::ios::binary);
  if (!in) {
    error = "cannot read the book " + file + ": " + std::strerror(errno);
    return false;
  }
  std::uint64_t offset = 0;
  std::uint32_t number = 0;
  for (std::string line; std::getline(in, line); offset += line.size() + 1) {
    // Blank and comment lines are counted too, so that an error names the line as an editor shows
    // it.
    ++number;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') lines.push_back({offset, number});
  }
  // The loop also ends at the normal end of the file; bad() is true only for a real read error.
  if (in.bad()) {
    error = "cannot read the book " + file + ": " + std::strerror(errno);
    return false;
  }
  if (lines.empty()) {
    error = "the book " + file + " holds no position";
    return false;
  }
  return true;
}

// i must be below size(). The file is opened anew for each draw, so it has to stay readable and
// unchanged after open().
bool OpeningBook::position(std::size_t i, bool chess960, std::string& fen, std::string& error) const {
  const Line& l = lines[i];
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    in.seekg(std::streamoff(l.offset));
    std::getline(in, text);
  }
  // One test covers a failed open, seek or read, since each leaves the stream failed.
  if (!in) {
    error = "cannot read the book " + path + " again: " + std::strerror(errno);
    return false;
  }
  std::istringstream words(text);
  std::string w;
  fen.clear();
  int fields = 0;
  for (; fields < 4 && words >> w; ++fields) fen += w + " ";
  fen += "0 1";
  // This preset reason serves the short line, for which validate_fen is not called.
  std::string reason = "fewer than four fields";
  if (fields < 4 || !Position::validate_fen(fen, chess960, reason)) {
    error = path + ":" + std::to_string(l.number) + ": not a position: " + reason;
    return false;
  }
  return true;
}

namespace UCI {

void genfens(std::istream& args) {
  GenfensRequest request;
  std::string error;
  if (!parse_genfens(args, request, error)) {
    report(error + "; usage: genfens N seed S book <None|FILE> [plies A-B] [depth D] [margin CP]");
    return;
  }
  OpeningBook book;
  if (!request.book.empty() && !book.open(request.book, error)) {
    report(error);
    return;
  }
  if (Threads.empty()) {
    report("no search thread");
    return;
  }

  // Earlier searches must not change what this one finds.
  Threads.wait_until_idle();
  Search::clear();
  // Said here, where it can be read: a network that did not load ends the
  // program, and inside the check searches the message would go unseen.
  verify_network(std::string(Options["EvalFile"]));

  const bool chess960 = bool(Options["UCI_Chess960"]);
  Random rng(request.seed);
  // Both ends are included: 8-9 gives a range of 2, and 8 + below(2) is 8 or 9.
  const int plyRange = request.maxPlies - request.minPlies + 1;

  for (std::int64_t made = 0; made < request.count; ++made) {
    bool found = false;
    for (int draw = 0; draw < MaxDrawsPerOpening && !found; ++draw) {
      std::string fen = StartFEN;
      // Without a book, size() is 0 and no random number is spent on the choice. A bad book line
      // ends the command instead of being drawn again.
      if (book.size() && !book.position(std::size_t(rng.below(book.size())), chess960, fen, error)) {
        report(error);
        return;
      }
      // Each draw needs a fresh list because the search takes the last one over. A deque keeps its
      // elements in place as it grows, so the states that pos refers to stay valid.
      StateListPtr states(new std::deque<StateInfo>(1));
      Position pos;
      pos.set(fen, chess960, &states->back(), Threads.main());

      const int plies = request.minPlies + int(rng.below(std::uint64_t(plyRange)));
      bool alive = true;
      for (int p = 0; p < plies && alive; ++p) {
        const MoveList<Legal> moves(pos);
        if (!(alive = moves.size() > 0)) break;
        states->emplace_back();
        pos.do_move(moves.begin()[rng.below(moves.size())].move, states->back());
      }
      // The loop looks for moves only before each ply, so the second test finds a mate or
      // stalemate reached by the last one, or a dead book line with no plies played.
      if (!alive || MoveList<Legal>(pos).size() == 0) continue;

      // The text is taken before the search takes the state list over.
      const std::string candidate = pos.fen();
      // The margin itself still passes: with 400, scores of 400 and -400 are kept and 401 is drawn
      // again.
      if (std::abs(search_score(pos, states, request.depth)) > request.margin) continue;
      sync_cout << "info string genfens " << candidate << sync_endl;
      found = true;
    }
    if (!found) {
      report("no playable opening found in " + std::to_string(MaxDrawsPerOpening) + " draws after " +
             std::to_string(made) + " openings (every position drawn was decided or had no legal move)");
      return;
    }
  }
}

}  // namespace UCI
}  // namespace Torvane
