// The tablebases through the engine's protocol: "SyzygyPath" and
// "SyzygyProbeLimit", the tablebase score of the "info" lines, self-play of a
// won ending to mate, and four threads searching table positions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "frontend/notation.h"
#include "protocol/engine_process.h"
#include "tablebase/tb_test_env.h"

using velmora_test::EngineProcess;
using namespace Torvane;
using namespace Torvane::TbTest;

namespace {

#ifdef VELMORA_SANITIZED
constexpr int SearchNodes = 3000;
#else
constexpr int SearchNodes = 20000;
#endif

// An engine with the classical evaluation, so that no network file is needed.
struct Engine : EngineProcess {
  Engine() {
    send("setoption name Use NNUE value false");
    send("isready");
    read_until("^readyok$");
  }

  // Sets the option, then resets the search state (which registers the tables
  // again), and returns the lines printed up to "readyok".
  std::vector<std::string> set_path(const std::string& value) {
    std::vector<std::string> lines;
    send("setoption name SyzygyPath value " + value);
    send("ucinewgame");
    send("isready");
    read_until("^readyok$", &lines);
    return lines;
  }

  // Runs "go" and returns every line up to "bestmove".
  std::vector<std::string> go(const std::string& position, const std::string& limits) {
    std::vector<std::string> lines;
    send("position " + position);
    send("go " + limits);
    read_until("^bestmove ", &lines, 120000);
    return lines;
  }
};

int count_found(const std::vector<std::string>& lines) {
  int n = -1;
  std::smatch m;
  static const std::regex re("^info string Found (\\d+) tablebases$");
  for (const auto& l : lines)
    if (std::regex_match(l, m, re)) n = std::stoi(m[1]);
  return n;
}

std::uint64_t max_tbhits(const std::vector<std::string>& lines) {
  std::uint64_t best = 0;
  std::smatch m;
  static const std::regex re(" tbhits (\\d+) ");
  for (const auto& l : lines)
    if (std::regex_search(l, m, re)) best = std::max<std::uint64_t>(best, std::stoull(m[1]));
  return best;
}

std::string best_move(const std::vector<std::string>& lines) {
  if (lines.empty() || lines.back().rfind("bestmove ", 0) != 0) return "";
  std::string rest = lines.back().substr(9);
  return rest.substr(0, rest.find(' '));
}

class TbProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SYZYGY();
    init_tablebases(syzygy_dir());  // for the in-process checks
  }
  void TearDown() override { init_tablebases(""); }
};

TEST_F(TbProtocol, PathOptionRegistersTheTablesFound) {
  Engine e;
  ASSERT_TRUE(e.started());

  // The option's own handler registers the tables and announces them.
  std::vector<std::string> lines;
  e.send("setoption name SyzygyPath value " + syzygy_dir());
  e.send("isready");
  e.read_until("^readyok$", &lines);
  EXPECT_GT(count_found(lines), 40) << e.transcript();
  EXPECT_GT(count_found(e.set_path(syzygy_dir())), 40);

  for (const char* empty : {"<empty>", ""}) {
    std::vector<std::string> lines = e.set_path(empty);
    EXPECT_EQ(count_found(lines), -1) << '"' << empty << "\" must register and print nothing";
    std::vector<std::string> d;
    e.send("position fen 8/8/8/1k6/8/6B1/5K2/3B4 w - - 0 1");
    e.send("d");
    e.send("isready");
    e.read_until("^readyok$", &d);
    for (const auto& l : d) EXPECT_EQ(l.find("Tablebases"), std::string::npos) << l;
  }

  // a:b with the tables only in b.
  std::string a = scratch_dir("protocol-a"), b = scratch_dir("protocol-b");
  for (const char* f : {"KRvK.rtbw", "KRvK.rtbz", "KQvK.rtbw"})
    write_file(b + "/" + f, read_file(syzygy_dir() + "/" + f));
  EXPECT_EQ(count_found(e.set_path(a + ":" + b)), 2);
  std::vector<std::string> d;
  e.send("position fen 8/8/8/8/8/2k5/8/K6R w - - 0 1");
  e.send("d");
  e.send("isready");
  e.read_until("^readyok$", &d);
  bool wdl = false, dtz = false;
  for (const auto& l : d) {
    wdl |= l == "Tablebases WDL:  Win (Success)";
    dtz |= l.rfind("Tablebases DTZ: ", 0) == 0 && l.find("(Success)") != std::string::npos;
  }
  EXPECT_TRUE(wdl && dtz) << e.transcript();
}

TEST_F(TbProtocol, ProbeLimitZeroTurnsProbingOff) {
  Engine e;
  ASSERT_TRUE(e.started());
  e.set_path(syzygy_dir());
  const std::string pos = "fen 1R6/3k4/4r3/8/7K/8/8/5Q2 w - - 0 1";
  const std::string limits = "nodes " + std::to_string(SearchNodes);

  EXPECT_GT(max_tbhits(e.go(pos, limits)), 0u);

  e.send("setoption name SyzygyProbeLimit value 0");
  std::vector<std::string> lines = e.go(pos, limits);
  EXPECT_EQ(max_tbhits(lines), 0u) << e.transcript();
  EXPECT_FALSE(best_move(lines).empty());
}

TEST_F(TbProtocol, InfoLinesShowTheTablebaseScore) {
  Engine e;
  ASSERT_TRUE(e.started());
  e.set_path(syzygy_dir());
  // KQRvKR won for White: a sure win scores 20800 - 208 * 2 = 20384, 98 pawns,
  // unless the search sees the mate itself.
  std::vector<std::string> lines = e.go("fen 1R6/3k4/4r3/8/7K/8/8/5Q2 w - - 0 1", "depth 2");
  int infos = 0;
  for (const auto& l : lines)
    if (l.rfind("info depth", 0) == 0 && l.find(" score ") != std::string::npos) {
      ++infos;
      EXPECT_TRUE(l.find(" score cp 9800 ") != std::string::npos || l.find(" score mate ") != std::string::npos)
          << l;
    }
  EXPECT_GT(infos, 0) << e.transcript();
}

// The engine plays both sides of a won ending: every move of the winner keeps
// the win (checked against our own probe) until the loser is mated.
TEST_F(TbProtocol, SelfPlayConvertsAWonEndingToMate) {
  Engine e;
  ASSERT_TRUE(e.started());
  e.set_path(syzygy_dir());

  for (const char* start : {"1R6/3k4/4r3/8/7K/8/8/5Q2 w - - 0 1", "8/8/8/8/2q4r/2k1R3/8/1K6 b - - 0 1"}) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(start, false, &states.back(), nullptr);
    const Color winner = pos.side_to_move();
    std::string moves;
    std::uint64_t tbhits = 0;
    bool mated = false;

    for (int ply = 0; ply < 300 && !mated; ++ply) {
      std::vector<std::string> lines =
          e.go("fen " + std::string(start) + (moves.empty() ? "" : " moves" + moves),
               "nodes " + std::to_string(SearchNodes));
      std::string text = best_move(lines);
      ASSERT_FALSE(text.empty()) << e.transcript();
      Move m = UCI::to_move(pos, text);
      ASSERT_NE(m, MoveNone) << "illegal bestmove " << text << " in " << pos.fen();
      if (pos.side_to_move() == winner) tbhits = std::max(tbhits, max_tbhits(lines));

      bool winnerMoved = pos.side_to_move() == winner;
      states.emplace_back();
      pos.do_move(m, states.back());
      moves += " " + text;

      if (MoveList<Legal>(pos).size() == 0) {
        EXPECT_TRUE(winnerMoved && pos.checkers()) << "the game ended without a mate: " << pos.fen();
        mated = true;
        break;
      }
      ASSERT_LT(pos.rule50_count(), 100) << "the win was spoilt by the fifty-move rule";
      if (winnerMoved) {
        Tablebases::ProbeState s;
        StateInfo st;
        Position copy;
        copy.set(pos.fen(), false, &st, nullptr);
        int wdl = Tablebases::probe_wdl(copy, &s);
        if (s != Tablebases::FAIL) {
          EXPECT_EQ(wdl, Tablebases::WDLLoss) << "after " << text << ": " << pos.fen();
        }
      }
    }
    EXPECT_TRUE(mated) << start << moves;
    EXPECT_GT(tbhits, 0u) << start;
  }
}

// Several threads probe inside their searches at once (a ThreadSanitizer build
// of the engine reports any race on standard error).
TEST_F(TbProtocol, FourThreadsSearchTablePositions) {
  Engine e;
  ASSERT_TRUE(e.started());
  e.send("setoption name Threads value 4");
  e.set_path(syzygy_dir());

  const auto list = expected_probes();
  int searched = 0;
  for (std::size_t i = 0; i < list.size() && searched < 6; i += list.size() / 6, ++searched) {
    std::vector<std::string> lines = e.go("fen " + list[i].fen, "nodes " + std::to_string(4 * SearchNodes));
    EXPECT_FALSE(best_move(lines).empty()) << list[i].fen << e.transcript();
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_EQ(e.error_output().find("ThreadSanitizer"), std::string::npos) << e.error_output();
  EXPECT_EQ(e.error_output().find("AddressSanitizer"), std::string::npos) << e.error_output();
}


// A damaged table (wrong magic, or a size the format cannot have: cut short, or
// empty) is reported once and the engine goes on searching without it.
TEST_F(TbProtocol, DamagedTableIsReportedAndSearchGoesOn) {
  const std::string wdl = read_file(syzygy_dir() + "/KRvK.rtbw");
  const std::string dtz = read_file(syzygy_dir() + "/KRvK.rtbz");
  std::string badMagic = wdl;
  badMagic[1] ^= 0x20;
  std::size_t half = wdl.size() / 2;
  if (half % 64 == 16) ++half;
  struct Case {
    const char* what;
    std::string wdl, dtz;
    const char* damaged;  // the file reported
    const char* message;
  } cases[] = {
      {"wrong magic", badMagic, dtz, "KRvK.rtbw", "Corrupted table in file "},
      {"WDL file cut in half", wdl.substr(0, half), dtz, "KRvK.rtbw", "Corrupt tablebase file "},
      {"empty DTZ file", wdl, "", "KRvK.rtbz", "Corrupt tablebase file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = scratch_dir("protocol-damaged");
    write_file(dir + "/KRvK.rtbw", c.wdl);
    write_file(dir + "/KRvK.rtbz", c.dtz);

    Engine e;
    ASSERT_TRUE(e.started());
    e.send("setoption name Threads value 2");
    EXPECT_EQ(count_found(e.set_path(dir)), 1);
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> lines =
          e.go("fen 8/8/8/8/8/2k5/8/K6R w - - 0 1", "nodes " + std::to_string(SearchNodes));
      std::string best = best_move(lines);
      EXPECT_FALSE(best.empty()) << e.transcript();
      StateInfo st;
      Position pos;
      pos.set("8/8/8/8/8/2k5/8/K6R w - - 0 1", false, &st, nullptr);
      EXPECT_NE(UCI::to_move(pos, best), MoveNone) << best;
    }
    e.send("quit");
    EXPECT_EQ(e.wait_exit(), 0);
    const std::string err = e.error_output();
    const std::string line = std::string(c.message) + dir + "/" + c.damaged + "\n";
    std::size_t first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    if (first != std::string::npos) {
      EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    }
  }
}

// A FIFO where a table should be is no table: registering the folder must not
// wait for a writer. A folder whose name holds a run of blanks is found as
// written.
TEST_F(TbProtocol, PathsAreTakenAsWrittenAndOnlyFilesAreTables) {
  std::string dir = scratch_dir("protocol-odd");
  const std::string fifo = dir + "/KQvK.rtbw";
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string spaced = dir + "/two  blanks";
  mkdir(spaced.c_str(), 0755);
  write_file(spaced + "/KRvK.rtbw", read_file(syzygy_dir() + "/KRvK.rtbw"));

  Engine e;
  ASSERT_TRUE(e.started());
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(count_found(e.set_path(dir)), 0) << e.transcript();
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(5));
  EXPECT_EQ(count_found(e.set_path(spaced)), 1) << e.transcript();
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
  std::remove(fifo.c_str());
}

}  // namespace
