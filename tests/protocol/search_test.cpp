// Searches driven through the real binary as a GUI drives them: limits, stop and
// ponderhit, MultiPV and WDL output, threads, hash, and exactly one legal
// "bestmove" per "go". Every search runs with the classical evaluation.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/benchmark.h"
#include "protocol/engine_process.h"
#include "test_board.h"

using velmora_test::EngineProcess;
using namespace Torvane;
using Torvane::Test::Board;
using Torvane::Test::StartFen;

namespace {


using velmora_test::Sanitized;

using Clock = std::chrono::steady_clock;

// Reads the monotonic clock, so a change of the system time cannot disturb a measurement. The cast
// drops fractions: 299.9 ms counts as 299.
long ms_elapsed(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The position after `moves` from `fen`, kept alive with its states.
struct SearchRun {
  std::vector<std::string> lines;  // everything up to and including "bestmove"
  // Both stay empty when no "bestmove" came in time. A line without a ponder move leaves only
  // `ponder` empty, and tests check for that before they use it.
  std::string best, ponder;
  // Counted from the start time the caller hands in, so it can include waiting done before
  // await_bestmove was called.
  long ms = 0;
  bool finished = false;

  // Keeps each line that starts with "info ", which includes "info string" and currmove reports.
  // Callers that want only iteration results must filter further.
  std::vector<std::string> infos() const {
    std::vector<std::string> r;
    for (const auto& l : lines)
      if (l.rfind("info ", 0) == 0)
        r.push_back(l);
    return r;
  }
  // The value after `key` in the last info line that has one.
  long last(const std::string& key) const {
    long v = -1;
    // The key goes into the pattern unescaped, so it must hold no regex special characters. The
    // space or line edge on each side keeps "depth" from matching inside "seldepth 9". Group 1 is
    // the leading separator, so the number is group 2.
    std::regex re("(^| )" + key + " (-?[0-9]+)( |$)");
    for (const auto& l : lines) {
      std::smatch m;
      if (std::regex_search(l, m, re))
        v = std::stol(m[2]);
    }
    // Later matches overwrite earlier ones. -1 means that no line carried the key.
    return v;
  }
};

// Each call reads on from where the last read ended, so two calls in a row return the moves of two
// consecutive searches. The caller passes the start time because it may have sent "go" long before
// it begins to wait.
SearchRun await_bestmove(EngineProcess& e, Clock::time_point started, int timeoutMs = 30000) {
  SearchRun s;
  s.finished = e.read_until("^bestmove ", &s.lines, timeoutMs);
  s.ms = ms_elapsed(started);
  // Parse only after success, because back() on an empty vector is undefined. From "bestmove e2e4
  // ponder e7e5" the second read into `w` swallows the word "ponder". If the line ends after e2e4,
  // the remaining reads fail and `ponder` stays empty.
  if (s.finished) {
    std::istringstream is(s.lines.back());
    std::string w;
    is >> w >> s.best >> w >> s.ponder;
  }
  return s;
}

SearchRun go(EngineProcess& e, const std::string& command, int timeoutMs = 30000) {
  // The time is taken before sending, so the measured span also covers the delivery of the command
  // and never understates the engine's time.
  auto t = Clock::now();
  e.send(command);
  return await_bestmove(e, t, timeoutMs);
}

// Lines that arrive within `ms` (none expected while a search must keep going).
std::vector<std::string> lines_within(EngineProcess& e, const std::string& pattern, int ms) {
  std::vector<std::string> lines;
  // The result is dropped because running into the timeout is the expected outcome. Silence costs
  // the full `ms`, while a match ends the wait early and shows up in the returned lines.
  e.read_until(pattern, &lines, ms);
  return lines;
}

bool has_bestmove(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("bestmove", 0) == 0; });
}

// An engine set up for classical searches, with its start-up output read.
struct Engine : EngineProcess {
  // Options are sent after the evaluation switch and before "isready", so "readyok" marks the
  // point where they have all been read. Tests then start with the start-up output already
  // consumed.
  explicit Engine(const std::vector<std::string>& options = {}) {
    send("setoption name Use NNUE value false");
    for (const auto& o : options)
      send(o);
    send("isready");
    ready = read_until("^readyok$");
  }
  // Holds the outcome of the handshake, because a gtest ASSERT cannot be used in a constructor.
  // Tests can assert it themselves.
  bool ready = false;
};

// Uses "isready" as a marker and counts the moves printed ahead of "readyok". `ms` is an upper
// limit and not a fixed wait, so a generous value costs nothing when the engine answers at once.
// It sends a command and consumes output, so call it only when the pending lines are no longer
// needed.
int count_bestmoves(EngineProcess& e, int ms) {
  e.send("isready");
  std::vector<std::string> lines;
  e.read_until("^readyok$", &lines, ms);
  return int(std::count_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("bestmove ", 0) == 0; }));
}

}  // namespace

TEST(SearchProtocol, FixedDepthReportsEveryIteration) {
  Engine e;
  ASSERT_TRUE(e.ready);
  e.send("position startpos moves e2e4 e7e5");
  SearchRun s = go(e, "go depth 6");
  ASSERT_TRUE(s.finished) << e.transcript();
  EXPECT_TRUE(Board(StartFen).play({"e2e4", "e7e5"}).legal(s.best)) << s.best;

  std::vector<int> depths;
  // Describes the whole line, since regex_match allows nothing before or after it. Group 1 is the
  // depth and group 3 the optional bound suffix. The hashfull field may be absent.
  std::regex info("^info depth ([0-9]+) seldepth [0-9]+ multipv 1 score (cp|mate) -?[0-9]+"
                  "( (lower|upper)bound)? nodes [0-9]+ nps [0-9]+( hashfull [0-9]+)? tbhits [0-9]+ "
                  "time [0-9]+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+$");
  for (const auto& l : s.infos()) {
    std::smatch m;
    if (l.find(" currmove ") != std::string::npos || l.rfind("info string", 0) == 0)
      continue;
    ASSERT_TRUE(std::regex_match(l, m, info)) << l;
    // Only exact scores count, so lines marked lowerbound or upperbound are skipped. Repeated
    // reports of one depth collapse: exact lines at depths 1, 1, 2 give {1, 2}.
    if (m[3].length() == 0 && (depths.empty() || depths.back() != std::stoi(m[1])))
      depths.push_back(std::stoi(m[1]));
  }
  // Fails on a skipped iteration, on one out of order, and on a search that goes past the
  // requested depth.
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // The ponder move, when given, is legal after the best move.
  if (!s.ponder.empty()) {
    EXPECT_TRUE(Board(StartFen).play({"e2e4", "e7e5", s.best}).legal(s.ponder)) << s.ponder;
  }
}

TEST(SearchProtocol, NodeLimit) {
  Engine e;
  for (long limit : {5000L, 40000L}) {
    SearchRun s = go(e, "go nodes " + std::to_string(limit));
    ASSERT_TRUE(s.finished) << e.transcript();
    EXPECT_TRUE(Board(StartFen).legal(s.best));
    long nodes = s.last("nodes");
    // Also rules out the -1 that last() returns when no line reports nodes, which would pass the
    // upper bound below. That bound allows 5000 + 500 + 1024 = 6524 nodes for the first limit and
    // 45024 for the second.
    EXPECT_GT(nodes, 0);
    // The clock check runs often enough under a node limit to stop close to it.
    EXPECT_LE(nodes, limit + limit / 10 + 1024) << "limit " << limit;
  }
  // A small limit right after a search under the clock: the clock check's
  // countdown starts afresh with every search, so the limit is not overrun by
  // what the last search left of it.
  for (long limit : {1L, 100L, 400L}) {
    ASSERT_TRUE(go(e, "go movetime 150").finished) << e.transcript();
    SearchRun s = go(e, "go nodes " + std::to_string(limit));
    ASSERT_TRUE(s.finished) << e.transcript();
    // The allowance is a fixed 64 nodes here, since a share of such small limits would be next to
    // nothing: limit 1 may reach 65 and limit 400 may reach 464.
    EXPECT_LE(s.last("nodes"), limit + 64) << "limit " << limit;
  }
}

TEST(SearchProtocol, MoveTime) {
  Engine e;
  e.send("position startpos moves d2d4");
  SearchRun s = go(e, "go movetime 400");
  ASSERT_TRUE(s.finished) << e.transcript();
  EXPECT_TRUE(Board(StartFen).play({"d2d4"}).legal(s.best));
  // The lower bound shows that the time is really used, with 100 ms of room for an early finish.
  // The upper bound is loose to tolerate a slow machine, and looser still in sanitized builds.
  EXPECT_GE(s.ms, 300);
  EXPECT_LE(s.ms, Sanitized ? 5000 : 2000);
}

TEST(SearchProtocol, ClockLimits) {
  Engine e;
  struct Case {
    const char* go;
    // White is to move in the start position, so this equals the wtime value of each case, also in
    // the last one, where btime is written first.
    long budget;  // the side to move's remaining time
  } cases[] = {
      {"go wtime 3000 btime 3000 winc 50 binc 50", 3000},
      {"go wtime 1500 btime 9000 movestogo 5", 1500},
      {"go wtime 200 btime 200", 200},
      {"go wtime 60000 btime 30 winc 0 binc 1000", 60000},
      {"go btime 500 wtime 1000 binc 100 winc 100 movestogo 1", 1000},
  };
  for (const auto& c : cases) {
    // Each case begins as a new game, so results left by the case before it do not shorten the
    // search.
    e.send("ucinewgame");
    e.send("position startpos");
    SearchRun s = go(e, c.go);
    ASSERT_TRUE(s.finished) << c.go << "\n" << e.transcript();
    EXPECT_TRUE(Board(StartFen).legal(s.best)) << c.go;
    // Elapsed time includes the pipe traffic in both directions, so the engine must leave a margin
    // and not merely stop when its clock runs out.
    EXPECT_LT(s.ms, c.budget) << c.go;
  }
}

TEST(SearchProtocol, MateSearch) {
  Engine e;
  struct Case {
    const char* fen;
    const char* go;
    const char* best;
    const char* score;
  } cases[] = {
      {"r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 0 1", "go mate 1", "f3f7",
       "mate 1"},
      {"kbK5/pp6/1P6/8/8/8/8/R7 w - - 0 1", "go mate 2", "a1a6", "mate 2"},
      {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go depth 6", "d1d8", "mate 1"},
  };
  for (const auto& c : cases) {
    e.send(std::string("position fen ") + c.fen);
    SearchRun s = go(e, c.go);
    ASSERT_TRUE(s.finished) << c.fen << "\n" << e.transcript();
    EXPECT_EQ(s.best, c.best) << c.fen;
    // Must come before back(), which is undefined on an empty vector.
    ASSERT_FALSE(s.infos().empty());
    // The space after the score keeps "mate 1" from matching "mate 12". Only the last info line is
    // checked, because earlier iterations may not have found the mate yet.
    EXPECT_NE(s.infos().back().find(std::string("score ") + c.score + " "), std::string::npos)
        << s.infos().back();
  }
}

TEST(SearchProtocol, NoLegalMoves) {
  Engine e;
  struct Case {
    const char* fen;
    const char* info;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},  // checkmate
      {"7k/8/6Q1/8/8/8/8/K7 b - - 0 1", "info depth 0 score cp 0"},    // stalemate
  };
  for (const auto& c : cases) {
    e.send(std::string("position fen ") + c.fen);
    // One limit of each kind, since a position without moves has to end the search the same way
    // whatever the limit is.
    for (const char* limit : {"go depth 3", "go infinite", "go wtime 1000 btime 1000"}) {
      auto t = Clock::now();
      e.send(limit);
      std::vector<std::string> early;
      if (std::string(limit) == "go infinite") {
        // Even with nothing to search, an infinite search answers only after "stop".
        early = lines_within(e, "^bestmove ", 300);
        EXPECT_FALSE(has_bestmove(early)) << c.fen;
        e.send("stop");
      }
      SearchRun s = await_bestmove(e, t, 5000);
      // The info line may already have been read during the 300 ms wait. Putting those lines back
      // in front lets infos() see the whole search. For the other limits `early` is empty and this
      // does nothing.
      s.lines.insert(s.lines.begin(), early.begin(), early.end());
      ASSERT_TRUE(s.finished) << c.fen << " " << limit << "\n" << e.transcript();
      EXPECT_EQ(s.lines.back(), "bestmove (none)");
      std::vector<std::string> infos = s.infos();
      ASSERT_FALSE(infos.empty());
      EXPECT_EQ(infos.back(), c.info);
    }
  }
  // Nothing follows "bestmove (none)".
  EXPECT_EQ(count_bestmoves(e, 3000), 0);
}

TEST(SearchProtocol, InfiniteRunsUntilStop) {
  Engine e;
  auto t = Clock::now();
  e.send("go infinite");
  EXPECT_FALSE(has_bestmove(lines_within(e, "^bestmove ", 700)));
  e.send("stop");
  SearchRun s = await_bestmove(e, t, 5000);
  ASSERT_TRUE(s.finished) << e.transcript();
  EXPECT_TRUE(Board(StartFen).legal(s.best));
  // The stopped search must not print a second move later.
  EXPECT_EQ(count_bestmoves(e, 2000), 0);
}

TEST(SearchProtocol, PonderThenPonderhitFinishesNormally) {
  Engine e({"setoption name Ponder value true"});
  e.send("position startpos moves e2e4");
  auto t = Clock::now();
  // A ponder search ignores its clock until "ponderhit".
  e.send("go ponder wtime 300 btime 300");
  // Waits three times the 300 ms on the clock, so a search that counted its time while pondering
  // would have answered by now.
  EXPECT_FALSE(has_bestmove(lines_within(e, "^bestmove ", 900)));
  // A separate start time is needed because s.ms runs from "go ponder" and so includes the 900 ms
  // of silence above.
  auto hit = Clock::now();
  e.send("ponderhit");
  SearchRun s = await_bestmove(e, t, 5000);
  ASSERT_TRUE(s.finished) << e.transcript();
  EXPECT_TRUE(Board(StartFen).play({"e2e4"}).legal(s.best));
  EXPECT_LT(ms_elapsed(hit), Sanitized ? 4000 : 1500);  // then it keeps to the clock
  EXPECT_EQ(count_bestmoves(e, 2000), 0);
}

TEST(SearchProtocol, PonderStoppedByStop) {
  Engine e;
  auto t = Clock::now();
  e.send("go ponder wtime 100000 btime 100000");
  // No "ponderhit" follows in this test: "stop" alone has to end the pondering and bring out a
  // move.
  EXPECT_FALSE(has_bestmove(lines_within(e, "^bestmove ", 400)));
  e.send("stop");
  SearchRun s = await_bestmove(e, t, 5000);
  ASSERT_TRUE(s.finished);
  EXPECT_TRUE(Board(StartFen).legal(s.best));
}

TEST(SearchProtocol, IsreadyIsAnsweredDuringASearch) {
  Engine e;
  e.send("go infinite");
  // Gives the search time to get under way, so that the "isready" commands arrive in the middle of
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    e.send("isready");
    std::vector<std::string> lines;
    ASSERT_TRUE(e.read_until("^readyok$", &lines, 5000));
    EXPECT_LT(ms_elapsed(t), Sanitized ? 3000 : 1000);
    // The lines read up to "readyok" must hold no move: answering "isready" may not end the
    // search.
    EXPECT_FALSE(has_bestmove(lines));
  }
  e.send("stop");
  EXPECT_TRUE(await_bestmove(e, Clock::now(), 5000).finished);
}

TEST(SearchProtocol, SearchMovesRestrictTheRoot) {
  Engine e;
  struct Case {
    const char* go;
    // The cases put the limit before the move list as well as after it, so the parser has to tell
    // moves from the keywords that follow them.
    std::vector<std::string> allowed;
  } cases[] = {
      {"go depth 6 searchmoves a2a3 h2h3", {"a2a3", "h2h3"}},
      {"go searchmoves g1h3 depth 5", {"g1h3"}},
      {"go searchmoves b1a3 b2b3 wtime 2000 btime 2000", {"b1a3", "b2b3"}},
  };
  for (const auto& c : cases) {
    SearchRun s = go(e, c.go);
    ASSERT_TRUE(s.finished) << c.go << "\n" << e.transcript();
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), s.best), c.allowed.end())
        << c.go << " played " << s.best;
    for (const auto& l : s.infos()) {
      auto p = l.find(" pv ");
      if (p == std::string::npos)
        continue;
      // Cuts out the first move of the line: " pv " is 4 characters, so with p = 50 the move
      // starts at 54, and a space at 58 gives length 58 - 54 = 4. If the line ends after that
      // move, find returns npos, the length becomes huge and substr clamps it to the end of the
      // string.
      std::string first = l.substr(p + 4, l.find(' ', p + 4) - p - 4);
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), first), c.allowed.end()) << l;
    }
    // A clock after the move list is kept: the search ends by itself.
    EXPECT_LT(s.ms, 10000);
  }
}

TEST(SearchProtocol, MultiPVLinesAreNumbered) {
  Engine e({"setoption name MultiPV value 3"});
  SearchRun s = go(e, "go depth 6");
  ASSERT_TRUE(s.finished) << e.transcript();

  // Group 3 takes only the from and to squares of the first move, which is enough to tell the
  // lines of one depth apart.
  std::regex re("^info depth ([0-9]+) .*multipv ([0-9]+) .* pv ([a-h][1-8][a-h][1-8])");
  // Indexed directly by depth 1 to 6, with slot 0 unused. The ASSERT_LE in the loop below keeps a
  // deeper report from writing past the end.
  std::vector<std::vector<std::string>> firstMoves(7);
  std::vector<std::vector<int>> numbers(7);
  for (const auto& l : s.infos()) {
    std::smatch m;
    if (!std::regex_search(l, m, re))
      continue;
    int d = std::stoi(m[1]);
    ASSERT_LE(d, 6);
    numbers[d].push_back(std::stoi(m[2]));
    firstMoves[d].push_back(m[3]);
  }
  for (int d = 1; d <= 6; ++d) {
    ASSERT_GE(numbers[d].size(), 3u) << "depth " << d;
    // A depth can be reported more than once before it is complete, so only its last three lines
    // are judged. Taking end() - 3 is valid because of the size check just above.
    std::vector<int> tail(numbers[d].end() - 3, numbers[d].end());
    EXPECT_EQ(tail, (std::vector<int>{1, 2, 3})) << "depth " << d;
    std::vector<std::string> mv(firstMoves[d].end() - 3, firstMoves[d].end());
    std::sort(mv.begin(), mv.end());
    // On sorted input unique returns end() only if there are no neighbouring duplicates, so this
    // demands three different root moves.
    EXPECT_EQ(std::unique(mv.begin(), mv.end()), mv.end()) << "depth " << d;
  }
  // With fewer legal moves than lines, one line per move.
  e.send("position fen 7k/8/8/8/8/8/8/K7 w - - 0 1");
  s = go(e, "go depth 4");
  ASSERT_TRUE(s.finished);
  for (const auto& l : s.infos())
    EXPECT_EQ(l.find("multipv 4"), std::string::npos) << l;
}

TEST(SearchProtocol, WdlSumsToAThousand) {
  Engine e({"setoption name UCI_ShowWDL value true"});
  for (const char* fen : {StartFen.c_str(), "kbK5/pp6/1P6/8/8/8/8/R7 w - - 0 1",
                          "4k3/8/8/8/8/8/8/3QK3 b - - 0 1"}) {
    e.send(std::string("position fen ") + fen);
    SearchRun s = go(e, "go depth 8");
    ASSERT_TRUE(s.finished);
    std::regex re(" wdl ([0-9]+) ([0-9]+) ([0-9]+) ");
    int seen = 0;
    for (const auto& l : s.infos()) {
      std::smatch m;
      // Lines without a variation, such as currmove reports, need not carry the three numbers.
      if (l.find(" pv ") == std::string::npos)
        continue;
      ASSERT_TRUE(std::regex_search(l, m, re)) << l;
      EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]) + std::stoi(m[3]), 1000) << l;
      ++seen;
    }
    // Without this the test would pass even if every line had been skipped.
    EXPECT_GT(seen, 0) << fen;
  }
  // The option has to take effect for the next search in the same process, not only at start-up.
  e.send("setoption name UCI_ShowWDL value false");
  SearchRun s = go(e, "go depth 3");
  for (const auto& l : s.infos())
    EXPECT_EQ(l.find(" wdl "), std::string::npos) << l;
}

TEST(SearchProtocol, FourThreadsShareTheWork) {
  Engine e({"setoption name Threads value 4"});
  e.send("position startpos moves e2e4 c7c5 g1f3");
  SearchRun s = go(e, Sanitized ? "go depth 6" : "go depth 10");
  ASSERT_TRUE(s.finished) << e.transcript();
  EXPECT_TRUE(Board(StartFen).play({"e2e4", "c7c5", "g1f3"}).legal(s.best));
  EXPECT_GT(s.last("nodes"), 0);

  // Changing the thread count between searches, and after a stopped one.
  e.send("go infinite");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  e.send("stop");
  EXPECT_TRUE(await_bestmove(e, Clock::now(), 5000).finished);
  e.send("setoption name Threads value 2");
  // The "Fen: " line is a reply to wait for: once it has come, the engine has worked through the
  // thread change sent before it.
  e.send("d");
  EXPECT_TRUE(e.read_until("^Fen: "));
  // No new "position" is sent, so the legality check below also shows that the position outlives a
  // change of the thread count.
  s = go(e, "go depth 5");
  ASSERT_TRUE(s.finished);
  EXPECT_TRUE(Board(StartFen).play({"e2e4", "c7c5", "g1f3"}).legal(s.best));
}

// A cleared table and cleared histories make a search repeat itself exactly.
TEST(SearchProtocol, ClearHashAndNewGameResetTheSearch) {
  Engine e;
  e.send("position startpos moves g1f3 d7d5");
  const std::string depth = Sanitized ? "go depth 7" : "go depth 10";
  long first = go(e, depth).last("nodes");
  long again = go(e, depth).last("nodes");
  // Excludes 0 and the -1 for a missing count. Otherwise the comparisons below could agree on a
  // search that reported nothing.
  ASSERT_GT(first, 0);
  EXPECT_NE(first, again);  // the filled table changes the tree
  e.send("setoption name Clear Hash");
  EXPECT_EQ(go(e, depth).last("nodes"), first);
  // Fills the table and histories again, so that "ucinewgame" has something to clear. Its own
  // count does not matter.
  go(e, depth);
  e.send("ucinewgame");
  EXPECT_EQ(go(e, depth).last("nodes"), first);

  // With "Clean Search" every "position" command clears as well.
  e.send("setoption name Clean Search value true");
  for (int i = 0; i < 2; ++i) {
    e.send("position startpos moves g1f3 d7d5");
    EXPECT_EQ(go(e, depth).last("nodes"), first) << "clean search " << i;
  }
  e.send("setoption name Clean Search value false");
  e.send("position startpos moves g1f3 d7d5");
  // With the option off, "position" keeps what the last search stored, so the count differs again.
  // This shows that the equal counts in the loop came from the option.
  EXPECT_NE(go(e, depth).last("nodes"), first);

  // A new size is accepted, out-of-range sizes are ignored, and searching works.
  for (const char* size : {"1", "64", "0", "33554433", "x"}) {
    e.send(std::string("setoption name Hash value ") + size);
    SearchRun s = go(e, "go depth 5");
    ASSERT_TRUE(s.finished) << size;
  }
}

TEST(SearchProtocol, CommandsThatWaitStopAnInfiniteSearchFirst) {
  Engine e;
  for (const char* waiting : {"go depth 2", "ucinewgame", "setoption name Clear Hash",
                              "setoption name Threads value 2", "setoption name Hash value 8"}) {
    SCOPED_TRACE(waiting);
    e.send("go infinite");
    // Lets the infinite search start, so the next command meets a running search.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t = Clock::now();
    e.send(waiting);
    SearchRun s = await_bestmove(e, t, 5000);  // the infinite search's move
    ASSERT_TRUE(s.finished) << e.transcript();
    EXPECT_TRUE(Board(StartFen).legal(s.best));
    if (std::string(waiting).rfind("go ", 0) == 0) {
      // The new search runs after the stopped one has printed its move.
      SearchRun next = await_bestmove(e, t, 10000);
      ASSERT_TRUE(next.finished);
      EXPECT_TRUE(Board(StartFen).legal(next.best));
    }
    // Checked for every command: those that start no search must yield just the one move of the
    // stopped search. The engine is reused, so the thread count set here still applies when the
    // hash size is changed.
    EXPECT_EQ(count_bestmoves(e, 10000), 0);
  }
}

// "go" without any limit searches until "stop", so it is stopped like an
// infinite search by a command that has to wait for it.
TEST(SearchProtocol, GoWithoutLimitsEndsOnStopOrAWaitingCommand) {
  Engine e;
  for (const char* g : {"go", "go searchmoves e2e4"}) {
    SCOPED_TRACE(g);
    auto t = Clock::now();
    e.send(g);
    // A search restricted to one root move must not end early either, although it has nothing to
    // choose between.
    EXPECT_FALSE(has_bestmove(lines_within(e, "^bestmove ", 300)));
    e.send("go depth 3");
    // The two moves arrive in the order of their commands: first that of the unlimited search,
    // ended by "go depth 3", then that of the depth search.
    SearchRun first = await_bestmove(e, t, 5000);
    ASSERT_TRUE(first.finished) << e.transcript();
    SearchRun second = await_bestmove(e, t, 10000);
    ASSERT_TRUE(second.finished) << e.transcript();
    EXPECT_TRUE(Board(StartFen).legal(first.best));
    EXPECT_TRUE(Board(StartFen).legal(second.best));
  }
  e.send("go");
  // Sent without a pause, so "stop" may arrive when the search has barely begun. It must not get
  // lost.
  e.send("stop");
  EXPECT_TRUE(await_bestmove(e, Clock::now(), 5000).finished);
}

TEST(SearchProtocol, ExactlyOneBestmovePerGo) {
  Engine e;
  const char* gos[] = {"go depth 1", "go depth 4", "go nodes 1", "go nodes 3000", "go movetime 50",
                       "go wtime 100 btime 100", "go depth 3 searchmoves e2e4",
                       "go searchmoves xyz depth 3", "go movetime 1", "go depth 2"};
  int sent = 0;
  for (const char* g : gos) {
    // No reply is awaited between commands, so they pile up in the engine's input and a search may
    // be cut short almost at once. Each still owes one move.
    e.send(g);  // a "go" during a search stops it first
    ++sent;
  }
  e.send("isready");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^readyok$", &lines, 60000));
  std::vector<std::string> best;
  for (const auto& l : lines)
    if (l.rfind("bestmove ", 0) == 0)
      best.push_back(l);
  // "isready" can overtake searches that are still running; collect the rest.
  while (int(best.size()) < sent) {
    std::vector<std::string> more;
    // On a timeout the loop gives up, and the count check below then fails with the transcript, so
    // a missing move cannot hang the test.
    if (!e.read_until("^bestmove ", &more, 20000))
      break;
    best.push_back(more.back());
  }
  ASSERT_EQ(int(best.size()), sent) << e.transcript();
  for (const auto& b : best) {
    std::istringstream is(b);
    std::string w, m;
    is >> w >> m;
    // A search moves list that matches nothing leaves no root move.
    EXPECT_TRUE(Board(StartFen).legal(m) || m == "(none)") << b;
  }
  // The loop stops once enough moves are in, so it would not notice a surplus. This looks for one.
  EXPECT_EQ(count_bestmoves(e, 2000), 0);
}

TEST(SearchProtocol, QuitDuringASearchPrintsItsMoveFirst) {
  Engine e;
  e.send("go infinite");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  e.send("quit");
  // Reads until the output ends, so a move printed on the way out is included in the count below.
  std::vector<std::string> lines = e.read_all(10000);
  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("bestmove ", 0) == 0; }),
            1);
}

TEST(SearchProtocol, EndOfInputDuringAPonderSearch) {
  Engine e;
  e.send("go ponder wtime 10000 btime 10000");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // No "ponderhit" or "stop" can arrive after this, so the end of input must itself finish the
  // search and let the process exit with code 0.
  e.close_input();
  std::vector<std::string> lines = e.read_all(10000);
  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_TRUE(has_bestmove(lines));
}

// A search started from the command line finishes and prints its move before
// the program ends.
TEST(SearchProtocol, CommandLineBenchSearchCompletesBeforeExit) {
  // Uses EngineProcess directly, because the commands come from the arguments and not through the
  // input. "classical" therefore takes the place of the option that Engine sends.
  EngineProcess e({"bench", "16", "2", "5", "current", "depth", "classical"});
  std::vector<std::string> lines = e.read_all(30000);
  EXPECT_EQ(e.wait_exit(30000), 0);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("bestmove ", 0) == 0; }),
            1);
  // "current" selects a single position, here the start position, hence 1/1. The line breaks on
  // both sides pin the complete line.
  EXPECT_NE(e.error_output().find("\nPosition: 1/1 (" + StartFen + ")\n"),
            std::string::npos)
      << e.error_output();
}

// The benchmark with one thread and the classical evaluation is deterministic.
TEST(SearchProtocol, BenchNodeCountIsStable) {
  // The same depth under every build type, so the counts can be compared.
  const std::vector<std::string> args = {"bench", "16", "1", "8", "default", "depth", "classical"};
  std::string signature;
  for (int run = 0; run < 2; ++run) {
    // A fresh process for each run, so no hash table or history carries over and the counts must
    // agree by themselves.
    EngineProcess e(args);
    // The output is drained before waiting for the exit, since a process that fills its pipe would
    // block and never end.
    e.read_all(Sanitized ? 240000 : 60000);
    ASSERT_EQ(e.wait_exit(Sanitized ? 240000 : 60000), 0);
    const std::string& err = e.error_output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("\nNodes searched  : ([0-9]+)\n"))) << err;
    EXPECT_NE(err.find("\nPosition: 47/47 ("), std::string::npos);
    EXPECT_NE(err.find("\n===========================\nTotal time (ms) : "), std::string::npos);
    EXPECT_NE(err.find("\nNodes/second    : "), std::string::npos);
    // The first run sets the reference as a copy, because `m` points into the output text of a
    // process object that is destroyed at the end of each pass.
    if (run == 0)
      signature = m[1];
    else
      EXPECT_EQ(m[1], signature);
  }
  // Two runs that both searched nothing would agree as well, so a count of zero is ruled out.
  EXPECT_NE(signature, "0");
  // Stores the count in gtest's report, where the values of different builds can be set side by
  // side.
  RecordProperty("bench_signature", signature);
}

TEST(SearchProtocol, EvalPrintsATraceAlsoDuringASearch) {
  Engine e;
  e.send("position startpos moves e2e4 d7d5");
  e.send("eval");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^Final evaluation", &lines)) << e.transcript();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Classical evaluation", 0) == 0;
  }));

  // The trace works on its own copy and tables: the search is not disturbed.
  auto t = Clock::now();
  e.send("go infinite");
  for (int i = 0; i < 3; ++i) {
    e.send("eval");
    // Only the arrival of the trace matters here, so the lines are not collected.
    ASSERT_TRUE(e.read_until("^Final evaluation", nullptr, 10000)) << e.transcript();
  }
  e.send("stop");
  SearchRun s = await_bestmove(e, t, 5000);
  ASSERT_TRUE(s.finished);
  EXPECT_TRUE(Board(StartFen).play({"e2e4", "d7d5"}).legal(s.best));
}

TEST(SearchProtocol, TablebasePathIsHandedToTheRegistry) {
  const std::string dir = std::string(VELMORA_SHARED_DIR) + "/syzygy";
  struct stat st;
  // The test needs the table files on disk, so it is skipped and does not fail where the directory
  // is missing.
  if (stat(dir.c_str(), &st) != 0)
    GTEST_SKIP() << "no tablebases at " << dir;
  Engine e;
  e.send("setoption name SyzygyPath value " + dir);
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^info string Found [0-9]+ tablebases$", &lines)) << e.transcript();
  // The pattern above also accepts a count of 0, so an empty result has to be excluded separately.
  EXPECT_NE(lines.back(), "info string Found 0 tablebases");

  // A won tablebase ending is played and scored as a win.
  e.send("position fen 8/8/8/8/8/2k5/8/2K4Q w - - 0 1");
  SearchRun s = go(e, "go depth 8");
  ASSERT_TRUE(s.finished);
  EXPECT_TRUE(Board("8/8/8/8/8/2k5/8/2K4Q w - - 0 1").legal(s.best));
  // Neither alternative allows a minus sign, so a losing score fails. A centipawn score needs at
  // least four digits: "cp 1000" passes, "cp 950" does not.
  EXPECT_TRUE(std::regex_search(s.infos().back(), std::regex(" score (mate [0-9]+|cp [0-9]{4,})")))
      << s.infos().back();
}

TEST(SearchProtocol, ExportNetReportsItsOutcome) {
  Engine e;
  const std::string path = velmora_test::unique_temp_path("velmora_export_test_", ".nnue");
  e.send("export_net " + path);
  std::vector<std::string> lines;
  // Either outcome is accepted, because the point is that the command reports one and does not end
  // silently.
  ASSERT_TRUE(e.read_until("(Failed to export a net|Network saved successfully)", &lines))
      << e.transcript();
  // The result is ignored: after a failed export there may be no file to delete.
  std::remove(path.c_str());
}

namespace {

// Returns -1 when the summary line is missing, which keeps a broken run apart from a real count of
// 0, the value the eval benchmark expects.
long bench_nodes(const std::string& err) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("\nNodes searched  : ([0-9]+)\n")))
    return -1;
  return std::stol(m[1]);
}

}  // namespace

TEST(SearchProtocol, BenchEvalPrintsEveryTraceAndNoNodes) {
  EngineProcess e({"bench", "16", "1", "1", "default", "eval", "classical"});
  std::vector<std::string> lines = e.read_all(120000);
  ASSERT_EQ(e.wait_exit(120000), 0) << e.error_output();
  // One trace for each of the 47 default positions. The process runs no searches in this mode,
  // hence the node total of 0 below.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Final evaluation", 0) == 0; }),
            47);
  EXPECT_EQ(bench_nodes(e.error_output()), 0);
}

// The benchmark's perft total is the sum of the positions' move-path counts,
// including the Chess960 entry and the entries with moves.
TEST(SearchProtocol, BenchPerftSumsThePositions) {
  const int depth = 3;
  StateInfo st;
  Position start;
  start.set(StartFen, false, &st, nullptr);
  // The same arguments as on the command line further down, without the word "bench". `depth`
  // feeds both, so the two totals cannot drift apart. The thread count differs, 1 here and 2
  // there, which must not change a perft total.
  std::istringstream args("16 1 " + std::to_string(depth) + " default perft classical");
  std::uint64_t expected = 0;
  bool chess960 = false;
  // Replays the command list in order, because the Chess960 option affects every position after it
  // until it is switched off again.
  for (const std::string& cmd : setup_bench(start, args)) {
    if (cmd == "setoption name UCI_Chess960 value true")
      chess960 = true;
    if (cmd == "setoption name UCI_Chess960 value false")
      chess960 = false;
    if (cmd.rfind("position fen ", 0) != 0)
      continue;
    // "position fen " is 13 characters long, so `rest` starts at the FEN. Without a move list
    // `fen` stays equal to `rest`.
    std::string rest = cmd.substr(13), fen = rest, moves;
    std::size_t at = rest.find(" moves ");
    std::vector<std::string> moveList;
    if (at != std::string::npos) {
      fen = rest.substr(0, at);
      // " moves " is 7 characters long. For "F moves a2a3 h2h3" the FEN becomes "F" and the stream
      // yields the two moves.
      std::istringstream ms(rest.substr(at + 7));
      std::string m;
      while (ms >> m)
        moveList.push_back(m);
    }
    Board b(fen, chess960);
    // A move that could not be played would leave the wrong position and spoil the expected sum,
    // so the test stops and shows the command.
    ASSERT_TRUE(b.play(moveList).ok) << cmd;
    expected += perft(b.pos, depth);
  }

  EngineProcess e({"bench", "16", "2", std::to_string(depth), "default", "perft", "classical"});
  e.read_all(120000);
  ASSERT_EQ(e.wait_exit(120000), 0) << e.error_output();
  // A missing total gives -1 and fails here too, since the expected sum is positive.
  EXPECT_EQ(bench_nodes(e.error_output()), long(expected));
}
