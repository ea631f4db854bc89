// LevelEngine strength driven through the real binary: with the limit off nothing
// changes; limited, a search keeps to its budget and to every "go" limit,
// answers "stop", "ponderhit" and "quit" as before, plays one of the lines it
// reported, repeats itself under a seed and varies without one; strong levels
// keep their material where one move would give it away, and no level gives
// more away than a weaker one.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/engine_process.h"
#include "search/strength.h"
#include "test_board.h"

using velmora_test::EngineProcess;
using namespace Torvane;

namespace strength_protocol {

struct Answer {
  std::vector<std::string> lines;  // up to and including "bestmove"
  std::string best, ponder;
  bool finished = false;

  // The largest value after `key` in the info lines.
  long max_of(const std::string& key) const {
    long v = -1;
    std::regex re("(^| )" + key + " ([0-9]+)( |$)");
    for (const auto& l : lines) {
      std::smatch m;
      if (std::regex_search(l, m, re)) v = std::max(v, std::stol(m[2]));
    }
    return v;
  }
  // The first move of every reported line.
  std::set<std::string> line_moves() const {
    std::set<std::string> r;
    std::regex re(" multipv [0-9]+ .* pv ([a-h][1-8][a-h][1-8][nbrq]?)");
    for (const auto& l : lines) {
      std::smatch m;
      if (std::regex_search(l, m, re)) r.insert(m[1]);
    }
    return r;
  }
};

Answer await_answer(EngineProcess& e, int timeoutMs = 30000) {
  Answer a;
  a.finished = e.read_until("^bestmove ", &a.lines, timeoutMs);
  if (a.finished) {
    std::istringstream is(a.lines.back());
    std::string w;
    is >> w >> a.best >> w >> a.ponder;
  }
  return a;
}

Answer ask(EngineProcess& e, const std::string& position, const std::string& go) {
  e.send(position);
  e.send(go);
  return await_answer(e);
}

bool any_bestmove(EngineProcess& e, int ms) {
  std::vector<std::string> lines;
  return e.read_until("^bestmove ", &lines, ms);
}

// An engine with the given options set and its start-up output read.
struct LevelEngine : EngineProcess {
  explicit LevelEngine(const std::vector<std::string>& options) {
    for (const auto& o : options) send("setoption name " + o);
    send("isready");
    ready = read_until("^readyok$");
  }
  bool ready = false;
};

std::vector<std::string> at_level(int elo, int seed = 0) {
  return {"UCI_LimitStrength value true", "UCI_Elo value " + std::to_string(elo),
          "Strength Seed value " + std::to_string(seed)};
}

// The info lines without the fields that depend on the clock.
std::vector<std::string> untimed(const Answer& a) {
  static const std::regex clock(" (nps|time|hashfull) [0-9]+");
  std::vector<std::string> r;
  for (const auto& l : a.lines) r.push_back(std::regex_replace(l, clock, ""));
  return r;
}

// One move in each position gives material away when it is not played (or
// only a few do). `safe` lists the moves within a pawn of the best one by a
// deep search; every other move loses at least a pawn, most a piece or more.
struct Hazard {
  const char* what;
  const char* moves;  // from the start position
  std::set<std::string> safe;
};

const std::vector<Hazard>& hazards() {
  static const std::vector<Hazard> table = {
      {"bishop takes knight on c6", "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5c6", {"d7c6", "b7c6"}},
      {"bishop takes knight on f6", "d2d4 g8f6 c1g5 e7e6 g5f6", {"d8f6", "g7f6"}},
      {"queen left en prise", "e2e4 d7d6 d1g4", {"c8g4"}},
      {"knight attacked by a pawn", "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6 b1c3 e7e5",
       {"f1b5", "d4f5", "d4f3", "d4e2", "d4b3", "d4b5"}},
      {"knight takes knight on c6", "e2e4 e7e5 g1f3 b8c6 d2d4 e5d4 f3d4 g8f6 d4c6",
       {"b7c6", "d7c6"}},
      {"pawn exchange on d5",
       "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6 c1g5 f8e7 e2e3 e8g8 g1f3 b8d7 c4d5", {"e6d5", "f6d5"}},
  };
  return table;
}

// Moves outside the safe sets over every hazard and seed at one level; each
// try starts a new game, so it depends on the seed and the position only.
int hazard_misses(int elo, int seeds, std::string* log) {
  LevelEngine e(at_level(elo));
  EXPECT_TRUE(e.ready);
  int misses = 0;
  for (const Hazard& h : hazards())
    for (int seed = 1; seed <= seeds; ++seed) {
      e.send("ucinewgame");
      e.send("setoption name Strength Seed value " + std::to_string(seed));
      const Answer a = ask(e, std::string("position startpos moves ") + h.moves, "go");
      EXPECT_TRUE(a.finished) << e.transcript();
      if (!h.safe.count(a.best)) {
        ++misses;
        *log += std::string(h.what) + ": " + a.best + " (seed " + std::to_string(seed) + ")\n";
      }
    }
  return misses;
}

}  // namespace strength_protocol

using namespace strength_protocol;

TEST(StrengthProtocol, LimitOffSearchesExactlyAsBefore) {
  // The level and seed are set, and the limit switched on and off again: none
  // of it may reach a search.
  LevelEngine plain({});
  LevelEngine touched({"UCI_LimitStrength value true", "UCI_Elo value 1000",
                   "Strength Seed value 5", "UCI_LimitStrength value false"});
  ASSERT_TRUE(plain.ready && touched.ready);
  for (const char* go : {"go nodes 20000", "go depth 7"}) {
    const Answer a = ask(plain, "position startpos moves e2e4", go);
    const Answer b = ask(touched, "position startpos moves e2e4", go);
    ASSERT_TRUE(a.finished && b.finished);
    EXPECT_EQ(untimed(a), untimed(b)) << go;
  }
}

TEST(StrengthProtocol, LimitedSearchKeepsToItsBudgetAndToEveryGoLimit) {
  const StrengthLevel level = strength_level(2600);
  LevelEngine e(at_level(level.elo));
  ASSERT_TRUE(e.ready);
  const long budget = long(level.nodes);
  struct Case {
    const char* go;
    long nodes;     // at most this many, give or take the clock check's interval
    long maxDepth;  // 0: no limit
  } cases[] = {
      {"go", budget, 0},
      {"go wtime 60000 btime 60000 winc 1000 binc 1000", budget, 0},
      {"go movetime 100000", budget, 0},
      {"go nodes 5000", 5000, 0},
      {"go depth 2", budget, 2},
      {"go nodes 1000000 depth 40", budget, 0},
  };
  for (const auto& c : cases) {
    e.send("ucinewgame");
    const Answer a = ask(e, "position startpos", c.go);
    ASSERT_TRUE(a.finished) << c.go << "\n" << e.transcript();
    EXPECT_TRUE(Torvane::Test::Board(Torvane::Test::StartFen).legal(a.best)) << c.go;
    EXPECT_GT(a.max_of("nodes"), 0) << c.go;
    EXPECT_LE(a.max_of("nodes"), c.nodes + c.nodes / 10 + 1024) << c.go;
    if (c.maxDepth) {
      EXPECT_LE(a.max_of("depth"), c.maxDepth) << c.go;
    }
    EXPECT_EQ(a.max_of("multipv"), level.lines) << c.go;
    EXPECT_TRUE(a.line_moves().count(a.best)) << c.go << " played " << a.best;
  }
}

TEST(StrengthProtocol, StopPonderhitAndQuitAreAnswered) {
  LevelEngine e(at_level(2850));
  ASSERT_TRUE(e.ready);
  const long budget = long(strength_level(2850).nodes);

  // An infinite search ends its work at the budget but answers only on "stop".
  e.send("position startpos moves d2d4");
  e.send("go infinite");
  EXPECT_FALSE(any_bestmove(e, 600));
  e.send("stop");
  Answer a = await_answer(e, 5000);
  ASSERT_TRUE(a.finished) << e.transcript();
  EXPECT_TRUE(Torvane::Test::Board(Torvane::Test::StartFen).play({"d2d4"}).legal(a.best));
  EXPECT_LE(a.max_of("nodes"), budget + budget / 10 + 4096);

  // A ponder search answers after "ponderhit", or after "stop".
  for (const char* release : {"ponderhit", "stop"}) {
    e.send("position startpos moves d2d4 d7d5");
    e.send("go ponder wtime 100000 btime 100000");
    EXPECT_FALSE(any_bestmove(e, 600)) << release;
    e.send(release);
    a = await_answer(e, 5000);
    ASSERT_TRUE(a.finished) << release << "\n" << e.transcript();
    EXPECT_TRUE(
        Torvane::Test::Board(Torvane::Test::StartFen).play({"d2d4", "d7d5"}).legal(a.best));
    EXPECT_LE(a.max_of("nodes"), budget + budget / 10 + 4096) << release;
  }

  // "quit" during an infinite search still gives its answer, then the engine ends.
  e.send("go infinite");
  EXPECT_FALSE(any_bestmove(e, 300));
  e.send("quit");
  EXPECT_TRUE(await_answer(e, 5000).finished) << e.transcript();
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(StrengthProtocol, UserMultiPvStillWorks) {
  LevelEngine e(at_level(2200));
  ASSERT_TRUE(e.ready);
  e.send("setoption name MultiPV value 7");
  const Answer a = ask(e, "position startpos moves e2e4", "go");
  ASSERT_TRUE(a.finished) << e.transcript();
  EXPECT_EQ(a.max_of("multipv"), 7);
  EXPECT_TRUE(a.line_moves().count(a.best)) << a.best;
}

TEST(StrengthProtocol, SeedRepeatsAGameAndNoSeedVaries) {
  // Two engines with the same seed play the same twelve moves of a game.
  auto play_game = [](int seed) {
    LevelEngine e(at_level(1400, seed));
    EXPECT_TRUE(e.ready);
    std::string moves;
    std::vector<std::string> played;
    for (int ply = 0; ply < 12; ++ply) {
      const Answer a =
          ask(e, "position startpos moves" + moves, "go wtime 60000 btime 60000 winc 0 binc 0");
      EXPECT_TRUE(a.finished) << e.transcript();
      if (!a.finished) break;
      played.push_back(a.best);
      moves += " " + a.best;
    }
    return played;
  };
  const std::vector<std::string> first = play_game(42);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(play_game(42), first);

  // Without a seed the same position gets different moves from game to game;
  // with one it gets the same move every time.
  for (int seed : {0, 9}) {
    LevelEngine e(at_level(1000, seed));
    ASSERT_TRUE(e.ready);
    std::set<std::string> moves;
    for (int game = 0; game < 12; ++game) {
      e.send("ucinewgame");
      const Answer a = ask(e, "position startpos moves e2e4", "go");
      ASSERT_TRUE(a.finished) << e.transcript();
      moves.insert(a.best);
    }
    if (seed)
      EXPECT_EQ(moves.size(), 1u) << "seed " << seed;
    else
      EXPECT_GE(moves.size(), 2u);
  }
}

TEST(StrengthProtocol, StrongLevelsKeepMaterialAndNoLevelLosesMoreThanAWeakerOne) {
  // Twelve seeds: at the time of writing the weakest level misses one of the
  // 72 tries (it prefers second-best moves to real blunders) and the others none.
  const int seeds = 12;
  std::map<int, int> misses;
  for (int elo : {1000, 1400, 1800, 2200, 2600, 2850}) {
    std::string log;
    misses[elo] = hazard_misses(elo, seeds, &log);
    if (elo >= 2200) {
      EXPECT_EQ(misses[elo], 0) << "level " << elo << "\n" << log;
    }
  }
  // No level gives more away than a weaker one.
  std::string counts;
  for (const auto& [elo, n] : misses) counts += " " + std::to_string(elo) + ":" + std::to_string(n);
  for (auto it = std::next(misses.begin()); it != misses.end(); ++it)
    EXPECT_LE(it->second, std::prev(it)->second) << "level " << it->first << counts;
}
