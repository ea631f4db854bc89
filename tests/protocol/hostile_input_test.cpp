// The engine driven as a careless or hostile GUI drives it, through the real
// binary: every input is answered (or the process has ended) within a second,
// no command or option value ends the process, a FEN is read as the GUI means
// it or refused, output stays bounded, and every "bestmove" is a legal move
// that was searched.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine_process.h"
#include "test_board.h"

using velmora_test::EngineProcess;
using namespace Torvane;
using Torvane::Test::Board;
using Torvane::Test::StartFen;

namespace {

using velmora_test::Sanitized;

// "Within a second"; sanitizer builds run several times slower.
constexpr int Second = Sanitized ? 5000 : 1000;

// No mate in one for White here: "go mate 1" would search to the last depth.
const char* NoMateFen = "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8";

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<std::string> bestmoves(const std::vector<std::string>& lines) {
  std::vector<std::string> r;
  for (const auto& l : lines)
    if (l.rfind("bestmove ", 0) == 0) {
      std::istringstream is(l);
      std::string w, m;
      is >> w >> m;
      r.push_back(m);
    }
  return r;
}

// The first move of the last "info ... pv" line: what the search had found.
std::string last_pv_move(const std::vector<std::string>& lines) {
  std::string move;
  for (const auto& l : lines) {
    std::size_t p = l.find(" pv ");
    if (l.rfind("info ", 0) == 0 && p != std::string::npos)
      move = l.substr(p + 4, l.find(' ', p + 4) - p - 4);
  }
  return move;
}

bool any_starts(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// An engine with the classical evaluation and its start-up output read.
struct ReadyEngine : EngineProcess {
  explicit ReadyEngine(const std::vector<std::string>& args = {}, const std::string& program = VELMORA_ENGINE)
      : EngineProcess(args, program) {
    send("setoption name Use NNUE value false");
    send("isready");
    ready = read_until("^readyok$");
  }

  // Sends "isready" and collects the lines up to "readyok" (exclusive); false
  // when no "readyok" came within ms.
  bool ready_within(int ms, std::vector<std::string>* lines = nullptr) {
    std::vector<std::string> got;
    send("isready");
    const bool ok = read_until("^readyok$", &got, ms);
    if (ok)
      got.pop_back();
    if (lines)
      lines->insert(lines->end(), got.begin(), got.end());
    return ok;
  }

  bool ready = false;
};

// --- 1. A running search never blocks the loop --------------------------------

struct Limited {
  const char* fen;
  const char* go;
};
const Limited LimitedSearches[] = {
    {StartFen.c_str(), "go depth 1000"},
    {NoMateFen, "go mate 1"},
    {StartFen.c_str(), "go nodes 100000000000"},
    {StartFen.c_str(), "go movetime 100000"},
    {StartFen.c_str(), "go wtime 100000000 btime 100000000"},
    {StartFen.c_str(), "go perft 9"},
};

bool is_perft(const Limited& l) { return std::string(l.go).rfind("go perft", 0) == 0; }

// The line that ends a search or a count.
bool ends(const Limited& l, const std::string& line) {
  return is_perft(l) ? line == "info string perft stopped" || line.rfind("Nodes searched: ", 0) == 0
                     : line.rfind("bestmove ", 0) == 0;
}

int count_ends(const Limited& l, const std::vector<std::string>& lines) {
  return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& s) { return ends(l, s); }));
}

struct FollowUp {
  const char* command;
  bool stops;        // the running search is stopped first (its result printed)
  int newSearches;   // searches the command starts itself
};
const FollowUp FollowUps[] = {
    {"go depth 1", true, 1},
    {"ucinewgame", true, 0},
    {"setoption name Hash value 8", true, 0},
    {"setoption name Clear Hash", true, 0},
    {"setoption name Threads value 2", true, 0},
    {"setoption name SyzygyPath value <empty>", true, 0},
    {"stop", true, 0},
    {"isready", false, 0},
    {"ponderhit", false, 0},
};

// Each limited search, followed by each command that used to wait for it: the
// answer to "isready" comes within a second, the search's result is printed
// exactly once, and afterwards the engine is idle. "quit" ends the process
// within a second.
TEST(HostileInput, ALimitedSearchNeverBlocksTheLoop) {
  for (const Limited& l : LimitedSearches) {
    SCOPED_TRACE(l.go);
    ReadyEngine e;
    ASSERT_TRUE(e.ready);
    e.send(std::string("position fen ") + l.fen);
    for (const FollowUp& f : FollowUps) {
      SCOPED_TRACE(f.command);
      e.send(l.go);
      pause_ms(30);
      const auto t = Clock::now();
      e.send(f.command);
      std::vector<std::string> lines;
      ASSERT_TRUE(e.ready_within(Second, &lines)) << e.transcript();
      EXPECT_LE(ms_since(t), Second);
      // A command that waits for an idle engine prints the stopped result before
      // "readyok"; "stop" itself does not wait, so its result may follow.
      if (std::string(f.command) == "stop" && count_ends(l, lines) == 0)
        e.read_until(is_perft(l) ? "^info string perft stopped$" : "^bestmove ", &lines, Second);
      EXPECT_LE(ms_since(t), Second);
      // A search the command started itself may already have ended too.
      const int ended = count_ends(l, lines), stopped = f.stops ? 1 : 0;
      EXPECT_GE(ended, stopped) << e.transcript();
      EXPECT_LE(ended, stopped + (is_perft(l) ? 0 : f.newSearches)) << e.transcript();
      if (!f.stops) {
        e.send("stop");
        ASSERT_TRUE(e.read_until(is_perft(l) ? "^info string perft stopped$" : "^bestmove ", &lines, Second))
            << e.transcript();
      }
      // A search the command started itself ends by itself.
      while (int(bestmoves(lines).size()) < (is_perft(l) ? 0 : 1) + f.newSearches)
        ASSERT_TRUE(e.read_until("^bestmove ", &lines, Second)) << e.transcript();
      for (const std::string& m : bestmoves(lines))
        EXPECT_TRUE(Board(l.fen).legal(m)) << m;

      // Idle again: nothing more arrives.
      std::vector<std::string> after;
      ASSERT_TRUE(e.ready_within(Second, &after));
      EXPECT_EQ(count_ends(l, after) + int(bestmoves(after).size()), 0) << e.transcript();
    }

    // "quit" during the search: its result first, then the end, within a second.
    e.send(l.go);
    pause_ms(30);
    const auto t = Clock::now();
    e.send("quit");
    EXPECT_EQ(e.wait_exit(Second), 0);
    EXPECT_LE(ms_since(t), Second + 100);
    std::vector<std::string> rest = e.read_all(Second);
    EXPECT_EQ(count_ends(l, rest), 1) << e.transcript();
  }
}

// The end of standard input ends the process within a second, whatever runs.
TEST(HostileInput, EndOfInputEndsTheProcessWithinASecond) {
  std::vector<Limited> cases(std::begin(LimitedSearches), std::end(LimitedSearches));
  cases.push_back({StartFen.c_str(), "go infinite"});
  cases.push_back({StartFen.c_str(), "go ponder wtime 100000 btime 100000"});
  for (const Limited& l : cases) {
    SCOPED_TRACE(l.go);
    ReadyEngine e;
    ASSERT_TRUE(e.ready);
    e.send(std::string("position fen ") + l.fen);
    e.send(l.go);
    pause_ms(30);
    e.close_input();
    EXPECT_EQ(e.wait_exit(Second), 0);
    std::vector<std::string> lines = e.read_all(Second);
    EXPECT_EQ(count_ends(l, lines), 1) << e.transcript();
    for (const std::string& m : bestmoves(lines))
      EXPECT_TRUE(Board(l.fen).legal(m)) << m;
  }
}

// --- 2. Limits that are present are obeyed, even at zero ---------------------

// Named at 0 (or below), every limit answers at once with a legal move from a
// completed first iteration.
TEST(HostileInput, ZeroAndNegativeLimitsAnswerAtOnce) {
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  const char* gos[] = {
      "go wtime 0 btime 0",          "go wtime 0 btime 0 winc 0 binc 0", "go depth 0",
      "go nodes 0",                  "go movetime 0",                    "go mate 0",
      "go depth -3",                 "go nodes -1",                      "go movetime -5",
      "go mate -2",                  "go wtime -100 btime -100",         "go wtime 0 btime 0 movestogo 5",
      "go wtime 0 btime 0 winc 5 binc 5",  // an increment below "Move Overhead"
      "go depth 0 nodes 1000000",
  };
  for (const std::string pos : {"startpos", "startpos moves e2e4"}) {
    e.send("position " + pos);
    const bool white = pos == "startpos";
    const std::string fen = white ? StartFen : "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    std::vector<std::string> lines(std::begin(gos), std::end(gos));
    lines.push_back(white ? "go btime 60000" : "go wtime 60000");  // a clock for the opponent only
    for (const std::string& g : lines) {
      SCOPED_TRACE(pos + ": " + g);
      const auto t = Clock::now();
      e.send(g);
      std::vector<std::string> lines;
      ASSERT_TRUE(e.read_until("^bestmove ", &lines, Second)) << e.transcript();
      EXPECT_LE(ms_since(t), Second);
      const std::vector<std::string> best = bestmoves(lines);
      ASSERT_EQ(best.size(), 1u);
      EXPECT_TRUE(Board(fen).legal(best[0])) << best[0];
      EXPECT_EQ(best[0], last_pv_move(lines)) << "not a searched move";
    }
  }
}

// With the clock at 0 and an increment, the increment (less "Move Overhead")
// is spent: more than one iteration, within the increment.
TEST(HostileInput, ClockAtZeroLivesOnTheIncrement) {
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  const auto t = Clock::now();
  e.send("go wtime 0 btime 0 winc 400 binc 400");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^bestmove ", &lines, 400 + Second)) << e.transcript();
  EXPECT_LE(ms_since(t), 400 + (Sanitized ? Second : 300));  // the increment, and the pipe
  ASSERT_EQ(bestmoves(lines).size(), 1u);
  EXPECT_TRUE(Board(StartFen).legal(bestmoves(lines)[0]));
  if (!Sanitized) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("info depth 4 ", 0) == 0; }))
        << e.transcript();
  }
}

TEST(HostileInput, PerftZeroAndSearchmovesWithoutALegalMove) {
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  for (const char* g : {"go perft 0", "go perft -2"}) {
    SCOPED_TRACE(g);
    e.send(g);
    std::vector<std::string> lines;
    ASSERT_TRUE(e.read_until("^Nodes searched: ", &lines, Second)) << e.transcript();
    EXPECT_EQ(lines.back(), "Nodes searched: 1");
    EXPECT_FALSE(any_starts(lines, "e2e4"));
    EXPECT_FALSE(any_starts(lines, "bestmove"));
  }
  struct Case {
    const char* go;
    std::vector<std::string> allowed;  // empty: any legal move
  } cases[] = {
      {"go searchmoves xyz depth 3", {}},
      {"go searchmoves e2e5 a1a1 depth 3", {}},
      {"go searchmoves e7e5 a1a1 e2e4 depth 3", {"e2e4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.go);
    e.send(c.go);
    std::vector<std::string> lines;
    ASSERT_TRUE(e.read_until("^bestmove ", &lines, 10000)) << e.transcript();
    const std::string best = bestmoves(lines).at(0);
    EXPECT_TRUE(Board(StartFen).legal(best)) << best;
    if (!c.allowed.empty()) {
      EXPECT_EQ(best, c.allowed[0]);
    }
  }
}

// --- 3. No option value ends the process -------------------------------------

// A FIFO under the test folder, removed again however the test ends.
struct Fifo {
  explicit Fifo(const std::string& stem) : path(velmora_test::unique_temp_path(stem)) {
    std::remove(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  }
  ~Fifo() { std::remove(path.c_str()); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  const std::string path;
};

// A table or thread count the machine cannot give is reported, and the engine
// searches with what it has. The address space is limited so that the outcome
// does not depend on the machine's memory.
TEST(HostileInput, HashAndThreadsTheMachineCannotGive) {
  if (Sanitized)
    GTEST_SKIP() << "sanitizer allocators abort on huge requests, and their shadow memory needs "
                    "the address space";
  ReadyEngine e({"-c", "ulimit -v 1000000 && exec \"$0\"", VELMORA_ENGINE}, "/bin/sh");
  ASSERT_TRUE(e.ready) << e.transcript();
  struct Case {
    const char* command;
    std::string reply;  // a regular expression for the one line printed
  } cases[] = {
      {"setoption name Hash value 33554432",
       "^info string Failed to allocate 33554432MB for transposition table; keeping 16MB$"},
      {"setoption name Hash value 4096",
       "^info string Failed to allocate 4096MB for transposition table; keeping 16MB$"},
      {"setoption name Threads value 512",
       "^info string Could not create search thread ([0-9]+) of 512 \\(.+\\): [0-9]+ threads run$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    e.send(c.command);
    std::vector<std::string> lines;
    ASSERT_TRUE(e.ready_within(10000, &lines)) << e.transcript();
    ASSERT_GE(lines.size(), 1u) << e.transcript();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.reply))) << lines[0];
    // A rebuilt pool reallocates the table, which may not fit any more either.
    for (std::size_t i = 1; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex("^info string Failed to allocate 16MB for "
                                                        "transposition table; keeping 16MB$")))
          << lines[i];
    e.send("go depth 6");
    ASSERT_TRUE(e.read_until("^bestmove ", &lines, 30000)) << e.transcript();
    EXPECT_TRUE(Board(StartFen).legal(bestmoves(lines).at(0)));
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(Second), 0);
}

TEST(HostileInput, FilesThatAreNoFilesNeverBlockOrEnd) {
  const Fifo fifoFile("velmora_hostile_fifo_");
  const std::string& fifo = fifoFile.path;
  {
    ReadyEngine e;
    ASSERT_TRUE(e.ready);
    const auto t = Clock::now();
    e.send("setoption name Debug Log File value " + fifo);
    std::vector<std::string> lines;
    ASSERT_TRUE(e.ready_within(Second, &lines)) << e.transcript();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "info string Unable to open debug log file " + fifo +
                            ": a pipe without a reader; logging is off");
    EXPECT_LE(ms_since(t), Second);
    e.send("go depth 3");
    ASSERT_TRUE(e.read_until("^bestmove ", &lines, 10000));
    // Nor is the network written into a FIFO.
    const auto t2 = Clock::now();
    e.send("export_net " + fifo);
    ASSERT_TRUE(e.read_until("^Failed to export a net$", &lines, Second)) << e.transcript();
    EXPECT_LE(ms_since(t2), Second);
  }
  {
    // A FIFO as network file is a file that cannot be read: the usual report
    // when the network is needed.
    EngineProcess e;
    e.send("setoption name EvalFile value " + fifo);
    std::vector<std::string> lines;
    e.send("isready");
    ASSERT_TRUE(e.read_until("^readyok$", &lines, 10000)) << e.transcript();
    e.send("go depth 1");
    EXPECT_EQ(e.wait_exit(10000), 1);
    lines = e.read_all(Second);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          "info string ERROR: The option is set to true, but the network file " +
                              fifo + " was not loaded successfully.") != lines.end())
        << e.transcript();
  }
}

// Truth words in any letter case; the option text as written after "value".
TEST(HostileInput, CheckValuesInAnyCase) {
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  for (const char* value : {"True", "FALSE", " true ", "false"}) {
    SCOPED_TRACE(value);
    e.send(std::string("setoption name UCI_ShowWDL value ") + value);
    e.send("go depth 2");
    std::vector<std::string> lines;
    ASSERT_TRUE(e.read_until("^bestmove ", &lines, 10000));
    const bool on = std::string(value).find_first_of("tT") != std::string::npos;
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" wdl ") != std::string::npos; }),
              on);
  }
}

// XBoard shows an empty default as "<empty>" and sends that text back: it means
// no log, as it does for SyzygyPath, not a file of that name.
TEST(HostileInput, DebugLogFileEmptyMeansNoLog) {
  const std::string dir = velmora_test::unique_temp_path("velmora_log_");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  {
    ReadyEngine e({"-c", "cd \"$1\" && exec \"$0\"", VELMORA_ENGINE, dir}, "/bin/sh");
    ASSERT_TRUE(e.ready) << e.transcript();
    e.send("setoption name Debug Log File value <empty>");
    std::vector<std::string> lines;
    ASSERT_TRUE(e.ready_within(Second, &lines));
    EXPECT_TRUE(lines.empty()) << lines[0];
    e.send("go depth 1");
    ASSERT_TRUE(e.read_until("^bestmove ", &lines, 10000));
    e.send("quit");
    EXPECT_EQ(e.wait_exit(Second), 0);
  }
  struct stat st;
  EXPECT_NE(::stat((dir + "/<empty>").c_str(), &st), 0) << "a log file named <empty> was made";
  std::remove((dir + "/<empty>").c_str());
  rmdir(dir.c_str());
}

// --- 4. The benchmark: bad arguments run nothing, a running one never blocks --

std::vector<std::string> words(const std::string& text) {
  std::istringstream is(text);
  std::vector<std::string> w;
  for (std::string s; is >> s;)
    w.push_back(s);
  return w;
}

// Arguments that once searched without end, and files that cannot be read
// (or would be read without end), are reported and nothing runs: inside the
// loop the engine goes on at once, as a program argument it ends with status 1.
TEST(HostileInput, BadBenchArgumentsRunNothing) {
  const Fifo fifoFile("velmora_bench_fifo_");
  const std::string& fifo = fifoFile.path;
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {"16 1 1 default foo", "Invalid bench limit type foo: "},
      {"16 1 abc default depth", "Invalid bench limit abc: depth needs a whole number"},
      {"16 1 1 /nonexistent.fen", "Unable to open file /nonexistent.fen\n"},
      {"16 1 1 /dev/zero", "Unable to open file /dev/zero: not a regular file"},
      {"16 1 1 " + fifo, "Unable to open file " + fifo + ": not a regular file"},
  };
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t errorsBefore = e.error_output().size();
    const auto t = Clock::now();
    e.send("bench " + c.args);
    std::vector<std::string> lines;
    ASSERT_TRUE(e.ready_within(Second, &lines)) << e.transcript();
    EXPECT_LE(ms_since(t), Second);
    EXPECT_TRUE(lines.empty()) << lines[0];
    const std::string errors = e.error_output().substr(errorsBefore);
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Position:"), std::string::npos) << errors;

    std::vector<std::string> args = words(c.args);
    args.insert(args.begin(), "bench");
    EngineProcess p(args);
    EXPECT_EQ(p.wait_exit(10 * Second), 1);
    EXPECT_NE(p.error_output().find(c.error), std::string::npos) << p.error_output();
    EXPECT_EQ(p.error_output().find("Position:"), std::string::npos) << p.error_output();
  }
  e.send("go depth 1");
  std::vector<std::string> lines;
  EXPECT_TRUE(e.read_until("^bestmove ", &lines, 10000)) << e.transcript();
}

// Half a second into a benchmark that would run for minutes, "isready" is
// answered within a second; "stop", any other command, "quit" and the end of
// input each end the whole benchmark (not only its current search) within a
// second.
TEST(HostileInput, ARunningBenchNeverBlocksTheLoop) {
  struct Case {
    const char* then;  // nullptr: the end of input
    bool exits;
  } cases[] = {{"stop", false}, {"go depth 1", false}, {"quit", true}, {nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then ? c.then : "end of input");
    ReadyEngine e;
    ASSERT_TRUE(e.ready);
    e.send("bench 16 1 40 default depth classical");
    // Half a second into the first search (a busy machine may be slow to get there).
    for (int waited = 0; e.error_output().find("Position: 1/47") == std::string::npos && waited < 20000;
         waited += 10)
      pause_ms(10);
    pause_ms(500);
    auto t = Clock::now();
    ASSERT_TRUE(e.ready_within(Second)) << e.transcript();
    EXPECT_LE(ms_since(t), Second);
    ASSERT_EQ(e.error_output().find("Total time"), std::string::npos) << "the bench ended by itself";

    t = Clock::now();
    if (c.then)
      e.send(c.then);
    else
      e.close_input();
    std::vector<std::string> lines;
    if (c.exits) {
      EXPECT_EQ(e.wait_exit(Second), 0);
      EXPECT_LE(ms_since(t), Second + 100);
      lines = e.read_all(Second);
    } else {
      ASSERT_TRUE(e.ready_within(Second, &lines)) << e.transcript();
      EXPECT_LE(ms_since(t), Second);
      if (std::string(c.then) == "go depth 1") {
        ASSERT_TRUE(e.read_until("^bestmove ", &lines, 10000)) << e.transcript();
      }
    }
    // The search that was running printed its move; no other position began.
    EXPECT_GE(bestmoves(lines).size(), 1u) << e.transcript();
    const std::string& errors = e.error_output();
    EXPECT_NE(errors.find("Bench stopped after position 1/47"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Position: 2/47"), std::string::npos) << errors;
    if (!c.exits) {
      pause_ms(300);
      std::vector<std::string> after;
      ASSERT_TRUE(e.ready_within(Second, &after));
      EXPECT_TRUE(bestmoves(after).empty()) << e.transcript();
      EXPECT_EQ(e.error_output().find("Position: 2/47"), std::string::npos);
    }
  }
}

// --- 5. A FEN means what the GUI means, or is refused -------------------------

std::string displayed_fen(EngineProcess& e) {
  std::vector<std::string> lines;
  e.send("d");
  if (!e.read_until("^Checkers:", &lines, 10000))
    return "(no display)";
  for (const auto& l : lines)
    if (l.rfind("Fen: ", 0) == 0)
      return l.substr(5);
  return "(no Fen line)";
}

TEST(HostileInput, FenIsReadAsTheGuiMeansItOrRefused) {
  struct Case {
    const char* fen;
    const char* read;  // nullptr: refused with "Invalid FEN"
  } cases[] = {
      {"1q6/8/7N/4B3/r7/5k2/r7/5K1R w K - 0 1", "1q6/8/7N/4B3/r7/5k2/r7/5K1R w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 b - xyz 7 10", "4k3/8/8/8/8/8/8/4K3 b - - 7 10"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR KQkq - 0 1", nullptr},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", nullptr},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR B KQkq - 0 1", nullptr},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKXBNR w KQkq - 0 1", nullptr},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPP0PPPP/RNBQKBNR w KQkq - 0 1", nullptr},
  };
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fen);
    e.send("position startpos moves d2d4");
    e.send(std::string("position fen ") + c.fen);
    std::vector<std::string> out;
    ASSERT_TRUE(e.ready_within(Second, &out));
    if (c.read) {
      EXPECT_TRUE(out.empty()) << out[0];
      EXPECT_EQ(displayed_fen(e), c.read);
    } else {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].rfind("info string Invalid FEN: ", 0), 0u) << out[0];
      EXPECT_EQ(displayed_fen(e), "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1");
    }
  }
}

// A king off its square with a castling letter: standard chess drops the
// right, Chess960 keeps it and castles f1h1. Either way no move is listed twice.
TEST(HostileInput, NoMoveIsListedTwice) {
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  const char* fen = "1q6/8/7N/4B3/r7/5k2/r7/5K1R w K - 0 1";
  for (const char* chess960 : {"false", "true"}) {
    SCOPED_TRACE(chess960);
    e.send(std::string("setoption name UCI_Chess960 value ") + chess960);
    e.send(std::string("position fen ") + fen);
    e.send("go perft 1");
    std::vector<std::string> lines;
    ASSERT_TRUE(e.read_until("^Nodes searched: ", &lines, 10000)) << e.transcript();
    std::vector<std::string> moves;
    for (const auto& l : lines)
      if (std::regex_match(l, std::regex("^[a-h][1-8][a-h][1-8][nbrq]?: 1$")))
        moves.push_back(l);
    EXPECT_EQ(lines.back(), "Nodes searched: " + std::to_string(moves.size()));
    std::sort(moves.begin(), moves.end());
    EXPECT_EQ(std::adjacent_find(moves.begin(), moves.end()), moves.end());
    EXPECT_EQ(std::count(moves.begin(), moves.end(), "f1h1: 1"), std::string(chess960) == "true");
  }
}

// --- 6. Output stays bounded ---------------------------------------------------

TEST(HostileInput, EchoesOfHugeLinesAreBounded) {
  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  const std::string garbage(1 << 20, 'x');
  struct Case {
    std::string line;
    const char* prefix;
  } cases[] = {
      {"foo" + garbage, "Unknown command: foox"},
      {"setoption name " + garbage + " value 1", "No such option: xxx"},
      {"position fen " + garbage, "info string Invalid FEN: "},
      {"position fen 8/8/8/8/8/8/8/K6k " + garbage, "info string Invalid FEN: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto t = Clock::now();
    e.send(c.line);
    std::vector<std::string> out;
    ASSERT_TRUE(e.ready_within(Second, &out));
    EXPECT_LE(ms_since(t), Second);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind(c.prefix, 0), 0u) << out[0].substr(0, 100);
    EXPECT_LE(out[0].size(), 200u);
  }
}

// --- 7. "bestmove" is always a searched move -----------------------------------

// "go" followed at once by "stop", "quit" or the end of input: the move played
// is one the search had found (at worst the first iteration's), never the first
// move of the generation order unsearched.
TEST(HostileInput, BestmoveAfterAnImmediateStopIsASearchedMove) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("Threads ") + threads);
    ReadyEngine e;
    ASSERT_TRUE(e.ready);
    e.send(std::string("setoption name Threads value ") + threads);
    e.send("position fen " + std::string(NoMateFen));
    // Rebuilding the pool takes a few hundred milliseconds on a busy machine and
    // is not what the second below measures.
    ASSERT_TRUE(e.ready_within(10 * Second)) << e.transcript();
    for (const char* g : {"go infinite", "go ponder", "go depth 30", "go movetime 100000"})
      for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(g);
        e.send(g);
        e.send("stop");
        std::vector<std::string> lines;
        ASSERT_TRUE(e.read_until("^bestmove ", &lines, Second)) << e.transcript();
        ASSERT_FALSE(last_pv_move(lines).empty()) << "no search output before the move";
        EXPECT_EQ(bestmoves(lines).at(0), last_pv_move(lines));
        EXPECT_TRUE(Board(NoMateFen).legal(bestmoves(lines)[0]));
      }
    for (bool viaQuit : {true, false}) {
      ReadyEngine q;
      q.send(std::string("setoption name Threads value ") + threads);
      q.send("position fen " + std::string(NoMateFen));
      ASSERT_TRUE(q.ready_within(10 * Second)) << q.transcript();
      q.send("go infinite");
      if (viaQuit)
        q.send("quit");
      else
        q.close_input();
      EXPECT_EQ(q.wait_exit(Second), 0);
      std::vector<std::string> lines = q.read_all(Second);
      ASSERT_EQ(bestmoves(lines).size(), 1u) << q.transcript();
      EXPECT_EQ(bestmoves(lines)[0], last_pv_move(lines));
    }
  }
}

// Many searches in one process, the thread count changed between them, each
// ended by the line right behind its "go" (one write, so often before the main
// thread has woken the others). Every search answers once, with a searched
// move. The deadline only tells a hung engine from a busy machine; answering
// within a second is the promise of the test above.
TEST(HostileInput, EverySearchEndsOnceAcrossThreadChanges) {
  constexpr int Deadline = 10 * Second;
  struct Round {
    const char* go;
    const char* then;  // what follows in the same write
  };
  const Round Rounds[] = {
      {"go infinite", "stop"},
      {"go ponder", "stop"},
      {"go depth 30", "stop"},
      {"go movetime 100000", "stop"},
      {"go wtime 100000 btime 100000", "stop"},
      {"go ponder movetime 100000", "ponderhit\nstop"},
  };
  const int repeats = Sanitized ? 1 : 3;

  ReadyEngine e;
  ASSERT_TRUE(e.ready);
  std::vector<std::string> seen;
  std::size_t searches = 0;
  for (const char* threads : {"4", "1", "4", "3", "8", "2", "4"}) {
    SCOPED_TRACE(std::string("Threads ") + threads);
    e.send(std::string("setoption name Threads value ") + threads);
    e.send("position fen " + std::string(NoMateFen));
    for (int i = 0; i < repeats; ++i)
      for (const Round& r : Rounds) {
        SCOPED_TRACE(r.go);
        e.send(std::string(r.go) + "\n" + r.then);
        ++searches;
        std::vector<std::string> lines;
        ASSERT_TRUE(e.read_until("^bestmove ", &lines, Deadline)) << e.transcript();
        seen.insert(seen.end(), lines.begin(), lines.end());
        // A second answer to the search before would be read here, ahead of
        // any search output.
        ASSERT_FALSE(last_pv_move(lines).empty()) << e.transcript();
        EXPECT_EQ(bestmoves(lines).at(0), last_pv_move(lines));
        EXPECT_TRUE(Board(NoMateFen).legal(bestmoves(lines)[0]));
      }
  }

  // "quit" right behind "go", with the pool just rebuilt.
  e.send("setoption name Threads value 4");
  e.send("go infinite\nquit");
  ++searches;
  EXPECT_EQ(e.wait_exit(Deadline), 0);
  std::vector<std::string> rest = e.read_all(Deadline);
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_EQ(bestmoves(seen).size(), searches) << e.transcript();
}

}  // namespace
