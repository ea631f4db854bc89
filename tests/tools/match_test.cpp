// The match tool as its users run it: the built program against real engine
// processes. Two Velmora engines play short games whose PGN must read back as
// legal chess; small fake engines (shell scripts) misbehave in one way each and
// must lose with the right termination, quickly; broken commands, resuming,
// Ctrl-C and an SPRT decision round it off.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_board.h"
#include "pgn.h"
#include "protocol/engine_process.h"
#include "san.h"
#include "tools/tools_env.h"

using namespace Torvane;
using namespace Torvane::Match;
using velmora_test::EngineProcess;

namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

RunResult run_tool(const std::vector<std::string>& args, int timeoutMs = 60000) {
  const auto start = std::chrono::steady_clock::now();
  EngineProcess tool(args, VELMORA_MATCH);
  RunResult r;
  r.out = join(tool.read_all(timeoutMs));
  r.status = tool.wait_exit(5000);
  r.err = tool.error_output();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory per test, removed afterwards.
class MatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-match-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A fake UCI engine: a shell loop with the given answers to "isready" and "go".
  // $n counts the "go"s and $r the "isready"s of this process; $pos holds the
  // last position command's arguments.
  std::string fake(const std::string& name, const std::string& onGo, const std::string& onReady = "echo readyok") {
    const std::string path = dir + "/" + name + ".sh";
    std::ofstream(path) << "#!/bin/sh\n"
                           "n=0; r=0; pos=''\n"
                           "while read -r cmd rest; do\n"
                           "  case \"$cmd\" in\n"
                           "    uci) echo 'id name " << name << "'; echo uciok ;;\n"
                           "    isready) r=$((r+1)); " << onReady << " ;;\n"
                           "    position) pos=\"$rest\" ;;\n"
                           "    go) n=$((n+1)); " << onGo << " ;;\n"
                           "    quit) exit 0 ;;\n"
                           "  esac\n"
                           "done\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  // A legal first move for either colour from the start position.
  static std::string first_move() {
    return "set -- $pos; if [ $# -eq 1 ] || [ $(( ($# - 2) % 2 )) -eq 0 ]; then echo 'bestmove g1f3'; "
           "else echo 'bestmove g8f6'; fi";
  }

  std::string dir;
};

const std::string Velmora = VELMORA_ENGINE;
const std::string Openings = std::string(VELMORA_TEST_DATA) + "/openings.epd";

// The two numbers of a row of the summary's table by engine.
std::pair<int, int> fault_row(const std::string& out, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("  " + label + " +([0-9]+) +([0-9]+)"))) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// Replays a game from its FEN tag (or the start position); the number of legal
// moves it contains, with the final position left in `board`.
std::size_t replay(const PgnGame& g, GameBoard& board) {
  auto fen = g.tags.find("FEN");
  std::string error;
  if (!board.set(fen == g.tags.end() ? "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" : fen->second,
                 error))
    return 0;
  std::size_t legal = 0;
  for (const std::string& san : g.moves) {
    const Move m = from_san(board.position(), san);
    if (m == MoveNone) break;
    // The file must hold exactly what the writer makes of the move.
    if (to_san(board.position(), m) != san) break;
    board.play(m);
    ++legal;
  }
  return legal;
}

TEST_F(MatchRun, TwoEnginesPlayLegalGamesInPairs) {
  const std::string pgn = dir + "/games.pgn";
  const RunResult r = run_tool({"--engine", "cmd=" + Velmora, "name=first", "--engine", "cmd=" + Velmora,
                                "name=second", "--each", "option.Use NNUE=false", "option.Hash=8", "nodes=2000",
                                "--openings", Openings, "--seed", "5", "--games", "4", "--concurrency", "2", "--pgn",
                                pgn});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("=== first vs second: 4 of 4 games ==="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pentanomial over 2 pairs"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Tool latency per move"), std::string::npos) << r.out;

  const auto games = read_pgn(read_file(pgn));
  ASSERT_EQ(games.size(), 4u);
  std::map<int, const PgnGame*> byRound;
  for (const auto& g : games) byRound[std::stoi(g.tags.at("Round"))] = &g;
  ASSERT_EQ(byRound.size(), 4u);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const PgnGame& g = *byRound.at(round);
    // A pair shares its opening, with colours swapped.
    const PgnGame& partner = *byRound.at(round % 2 ? round + 1 : round - 1);
    EXPECT_EQ(g.tags.at("FEN"), partner.tags.at("FEN"));
    EXPECT_EQ(g.tags.at("White"), round % 2 ? "first" : "second");
    EXPECT_EQ(g.tags.at("Black"), partner.tags.at("White"));
    EXPECT_EQ(g.tags.at("Result"), g.result);
    EXPECT_EQ(g.tags.at("SetUp"), "1");
    EXPECT_EQ(g.tags.at("TimeControl"), "-");

    GameBoard board;
    ASSERT_EQ(replay(g, board), g.moves.size());
    EXPECT_EQ(g.tags.at("PlyCount"), std::to_string(g.moves.size()));
    // Games that end by the rules end in a position where the rules apply.
    ASSERT_EQ(g.tags.at("Termination"), "normal");
    const RuleEnd end = board.rule_end();
    EXPECT_NE(end, RuleEnd::None);
    if (end == RuleEnd::Checkmate)
      EXPECT_EQ(g.result, board.position().side_to_move() == WHITE ? "0-1" : "1-0");
    else
      EXPECT_EQ(g.result, "1/2-1/2");
  }
}

TEST_F(MatchRun, PlyLimitDrawsTheGame) {
  const std::string pgn = dir + "/games.pgn";
  const RunResult r = run_tool({"--engine", "cmd=" + Velmora, "name=a", "--engine", "cmd=" + Velmora, "name=b",
                                "--each", "option.Use NNUE=false", "nodes=500", "--games", "2", "--adjudicate",
                                "maxplies=9", "--pgn", pgn});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto games = read_pgn(read_file(pgn));
  ASSERT_EQ(games.size(), 2u);
  for (const auto& g : games) {
    EXPECT_EQ(g.moves.size(), 9u);
    EXPECT_EQ(g.result, "1/2-1/2");
    EXPECT_EQ(g.tags.at("Termination"), "adjudication");
    EXPECT_EQ(g.tags.count("FEN"), 0u);  // from the start position
  }
  EXPECT_NE(r.out.find("ply limit 2"), std::string::npos) << r.out;
}

TEST_F(MatchRun, AdjudicationGoesByBothEnginesScores) {
  // Two fakes that play one opening move each and report fixed scores from
  // their own side's view: "gloomy" thinks it is lost, "sunny" that it is winning.
  const std::string gloomy = fake("gloomy", "echo 'info depth 3 score cp -2000'; " + first_move());
  const std::string sunny = fake("sunny", "echo 'info depth 4 score cp 2000'; " + first_move());
  const std::string level = fake("level", "echo 'info depth 5 score cp 3'; " + first_move());
  const std::string pgn = dir + "/resign.pgn";
  RunResult r = run_tool({"--engine", "cmd=" + gloomy, "name=gloomy", "--engine", "cmd=" + sunny, "name=sunny",
                          "--nodes", "1", "--games", "2", "--adjudicate", "resign=1000:1", "--pgn", pgn});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto games = read_pgn(read_file(pgn));
  ASSERT_EQ(games.size(), 2u);
  for (const auto& g : games) {
    // Both agree after one move each, with either colour.
    EXPECT_EQ(g.moves.size(), 2u);
    EXPECT_EQ(g.result, g.tags.at("White") == "sunny" ? "1-0" : "0-1");
    EXPECT_EQ(g.tags.at("Termination"), "adjudication");
  }
  EXPECT_NE(read_file(pgn).find("{-20.00/3 "), std::string::npos);
  EXPECT_EQ(fault_row(r.out, "resigned"), std::make_pair(2, 0)) << r.out;

  // One optimist is not enough for a resignation; two level scores draw.
  r = run_tool({"--engine", "cmd=" + sunny, "name=sunny", "--engine", "cmd=" + level, "name=level", "--nodes", "1",
                "--games", "2", "--adjudicate", "resign=1000:1", "maxplies=2", "--pgn", dir + "/one.pgn"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("resign 0, draw 0, ply limit 2"), std::string::npos) << r.out;
  r = run_tool({"--engine", "cmd=" + level, "name=level", "--engine", "cmd=" + level, "name=level2", "--nodes", "1",
                "--games", "2", "--adjudicate", "draw=0:10:1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("resign 0, draw 2, ply limit 0"), std::string::npos) << r.out;
}

TEST_F(MatchRun, MisbehavingEngineLosesEveryGameQuickly) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> limits;
    const char* termination;
    const char* faultRow;
    int restarts;  // of the fake, over two games on one slot
  } cases[] = {
      {"illegal move", fake("illegal", "echo 'bestmove e2e5'"), {"nodes=1000"}, "rules infraction", "illegal moves",
       0},
      {"exits mid-game", fake("exits", "if [ $n -ge 2 ]; then exit 1; fi; " + first_move()), {"nodes=1000"},
       "abandoned", "crashes", 1},
      {"never answers go, clock", fake("silent", ":"), {"tc=1+0.01"}, "time forfeit", "time forfeits", 1},
      {"never answers go, nodes", fake("silent2", ":"), {"nodes=1000"}, "stalled connection", "stalls", 1},
      {"not ready for a game", fake("unready", first_move(), "[ $r -eq 1 ] && echo readyok"), {"nodes=1000"},
       "stalled connection", "stalls", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pgn = dir + "/" + std::to_string(&c - cases) + ".pgn";
    std::vector<std::string> args = {"--engine", "cmd=" + c.script, "name=fake", "--engine", "cmd=" + Velmora,
                                     "name=velmora", "option.Use NNUE=false", "--games", "2", "--hang-timeout", "400",
                                     "--pgn", pgn, "--each"};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    const RunResult r = run_tool(args, 20000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LT(r.seconds, 10.0);

    const auto games = read_pgn(read_file(pgn));
    ASSERT_EQ(games.size(), 2u) << r.out;
    for (const auto& g : games) {
      const bool fakeWhite = g.tags.at("White") == "fake";
      EXPECT_EQ(g.result, fakeWhite ? "0-1" : "1-0") << g.tags.at("Round");
      EXPECT_EQ(g.tags.at("Termination"), c.termination);
      GameBoard board;
      EXPECT_EQ(replay(g, board), g.moves.size());
    }
    EXPECT_EQ(fault_row(r.out, c.faultRow), std::make_pair(2, 0)) << r.out;
    EXPECT_EQ(fault_row(r.out, "restarts"), std::make_pair(c.restarts, 0)) << r.out;
    EXPECT_NE(r.out.find("Score of fake vs velmora: 0 - 2 - 0"), std::string::npos) << r.out;
  }
}

TEST_F(MatchRun, BrokenEngineIsAClearError) {
  struct Case {
    std::string engine;
    const char* message;
    const char* startTimeout;
  } cases[] = {
      {"cmd=/nonexistent/engine", "cannot start '/nonexistent/engine': No such file or directory", "20000"},
      {"cmd=sh -c 'echo no network >&2; exit 3'",
       "exited with status 3 before \"uciok\"; its last error output: no network", "20000"},
      {"cmd=sh -c 'sleep 30'", "no \"uciok\" within 700 ms", "700"},
      {"cmd=" + Velmora + " option.Hsh=16", "has no option \"Hsh\"", "20000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    // The option is a word of its own after cmd=.
    std::vector<std::string> args = {"--engine"};
    std::string engine = c.engine, extra;
    if (const std::size_t opt = engine.find(" option."); opt != std::string::npos)
      extra = engine.substr(opt + 1), engine = engine.substr(0, opt);
    args.push_back(engine);
    if (!extra.empty()) args.push_back(extra);
    args.insert(args.end(), {"name=broken", "--engine", "cmd=" + Velmora, "name=velmora", "--each", "nodes=100",
                             "--start-timeout", c.startTimeout});
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_tool(args, 30000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("engine broken"), std::string::npos) << r.err;
    // The engine that does not answer is given up on at the time limit.
    if (std::string(c.startTimeout) == "700") {
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    }
  }
  // Bad arguments: the reason and the usage text, status 2.
  const RunResult usage = run_tool({"--engine", "cmd=x", "--games", "many"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: velmora-match"), std::string::npos) << usage.err;
}

TEST_F(MatchRun, ResumeContinuesWithTheNextGames) {
  const std::string pgn = dir + "/games.pgn";
  auto args = [&](const std::string& games, const std::string& seed) {
    return std::vector<std::string>{"--engine", "cmd=" + Velmora, "name=a", "--engine", "cmd=" + Velmora, "name=b",
                                    "--each", "option.Use NNUE=false", "nodes=500", "--openings", Openings,
                                    "--seed", seed, "--games", games, "--pgn", pgn, "--adjudicate", "maxplies=40"};
  };
  RunResult r = run_tool(args("2", "11"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Without --resume an existing file is not touched.
  r = run_tool(args("4", "11"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already holds games"), std::string::npos) << r.err;

  // A different opening order cannot continue this match.
  auto other = args("4", "12");
  other.push_back("--resume");
  r = run_tool(other);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("opening differs"), std::string::npos) << r.err;

  // A game cut off by a kill is dropped, and the match goes on from round 3.
  std::ofstream(pgn, std::ios::app) << "[Event \"velmora-match\"]\n[Round \"3\"]\n\n1. e4 {+0.2";
  auto resume = args("4", "11");
  resume.push_back("--resume");
  r = run_tool(resume);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(2 still to play)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 of 4 games (2 from the PGN)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("dropped an unfinished game"), std::string::npos) << r.err;

  const std::string text = read_file(pgn);
  const auto games = read_pgn(text);
  ASSERT_EQ(games.size(), 4u);
  std::set<std::string> rounds;
  for (const auto& g : games) rounds.insert(g.tags.at("Round"));
  EXPECT_EQ(rounds, (std::set<std::string>{"1", "2", "3", "4"}));
  std::size_t events = 0;
  for (std::size_t p = text.find("[Event"); p != std::string::npos; p = text.find("[Event", p + 1)) ++events;
  EXPECT_EQ(events, 4u);
  EXPECT_EQ(games[2].tags.at("FEN"), games[3].tags.at("FEN"));  // rounds 3 and 4 are a pair
}

TEST_F(MatchRun, InterruptStopsCleanlyWithASummaryAndNoEnginesLeft) {
  // Each engine writes its process id before it becomes Velmora.
  const std::string wrapper = dir + "/engine.sh";
  std::ofstream(wrapper) << "#!/bin/sh\necho $$ >> '" << dir << "/pids'\nexec '" << Velmora << "'\n";
  chmod(wrapper.c_str(), 0755);

  EngineProcess tool({"--engine", "cmd=" + wrapper, "name=a", "--engine", "cmd=" + wrapper, "name=b", "--each",
                      "option.Use NNUE=false", "tc=10+0.1", "--games", "20", "--concurrency", "2"},
                     VELMORA_MATCH);
  ASSERT_TRUE(tool.read_until("20 games", nullptr, 10000)) << tool.transcript();
  // All four engines started (two slots, two engines each), then games under way.
  auto started = [&] {
    std::ifstream in(dir + "/pids");
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    return lines;
  };
  for (int i = 0; i < 400 && started() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(started(), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_TRUE(tool.send_signal(SIGINT));
  const std::string out = join(tool.read_all(10000));
  const int status = tool.wait_exit(5000);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count(), 3.0);
  EXPECT_EQ(status, 128 + SIGINT) << out;
  EXPECT_NE(out.find("Stopped by signal 2"), std::string::npos) << out;
  EXPECT_NE(out.find("=== a vs b:"), std::string::npos) << out;

  std::ifstream pids(dir + "/pids");
  int count = 0;
  for (pid_t pid; pids >> pid; ++count) EXPECT_TRUE(kill(pid, 0) == -1 && errno == ESRCH) << "engine " << pid << " left";
  EXPECT_EQ(count, 4);
}

TEST_F(MatchRun, SprtStopsWhenItDecides) {
  const std::string loser = fake("loser", "echo 'bestmove e2e5'");
  const RunResult r = run_tool({"--engine", "cmd=" + Velmora, "name=velmora", "option.Use NNUE=false", "--engine",
                                "cmd=" + loser, "name=loser", "--each", "nodes=500", "--games", "100", "--sprt",
                                "elo0=0", "elo1=10", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("H1 accepted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("=== velmora vs loser: 2 of 100 games ==="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Game 1 "), std::string::npos);  // --quiet
}

}  // namespace
