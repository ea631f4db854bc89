// Whole searches on small positions through the thread pool, as "go" runs them:
// forced mates and tactics are found, the move played is always legal, a
// single-thread fixed-depth search is repeatable, and stopping works.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "frontend/notation.h"
#include "frontend/report.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"
#include "test_board.h"

using namespace Torvane;
using Torvane::Test::StartFen;

namespace {

struct Outcome {
  std::string bestMove;
  Value score;
  std::uint64_t nodes;
  Depth completedDepth;
  std::string output;
};

class SearchPlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PSQT::init();
    Bitboards::init();
    Position::init();
    Bitbases::init();
    Endgames::init();
    Eval::useNNUE = false;  // there is no network in the tests
    UCI::init(Options);
    Options["Use NNUE"] = std::string("false");
    Threads.set(1);
  }

  static void TearDownTestSuite() { Threads.set(0); }

  // Runs one search of fen to completion and reports what the main thread played.
  static Outcome run(const std::string& fen, Search::LimitsType limits, bool clearFirst = true,
                     bool ponder = false) {
    std::string reason;
    EXPECT_TRUE(Position::validate_fen(fen, false, reason)) << fen << ": " << reason;
    if (clearFirst) Search::clear();
    StateListPtr states(new std::deque<StateInfo>(1));
    Position pos;
    pos.set(fen, false, &states->back(), Threads.main());

    testing::internal::CaptureStdout();
    limits.startTime = now_ms();
    Threads.start_thinking(pos, states, limits, ponder);
    if (ponder) {
      // A ponder search never ends by itself, whatever its clock says.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(Threads.main()->is_searching());
      Threads.main()->ponder = false;  // "ponderhit"
    }
    Threads.main()->wait_for_search_finished();
    Outcome out;
    out.output = testing::internal::GetCapturedStdout();

    const Search::RootMove& rm = Threads.main()->rootMoves[0];
    out.bestMove = UCI::move(rm.pv[0], false);
    out.score = rm.score;
    out.nodes = Threads.nodes_searched();
    out.completedDepth = Threads.main()->completedDepth;
    return out;
  }

  static Search::LimitsType depth_limit(int d) {
    Search::LimitsType limits;
    limits.depth = d;
    return limits;
  }

  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static bool is_legal(const std::string& fen, const std::string& move) {
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, Threads.main());
    std::string text = move;
    return UCI::to_move(pos, text) != MoveNone;
  }
};

// The last "bestmove" line of a search's output.
std::string bestmove_line(const std::string& out) {
  std::size_t at = out.rfind("bestmove");
  if (at == std::string::npos) return std::string();
  return out.substr(at, out.find('\n', at) - at);
}

TEST_F(SearchPlay, FindsForcedMates) {
  struct Case { const char* fen; int depth; std::vector<std::string> moves; Value score; };
  const Case cases[] = {
      // Back-rank mates in one, for either side.
      {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", 4, {"a1a8"}, mate_in(1)},
      {"r5k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", 4, {"a8a1"}, mate_in(1)},
      // Rook roller: one rook takes the seventh rank, the other mates on the eighth.
      {"7k/8/8/8/8/8/8/RR2K3 w - - 0 1", 6, {"a1a7", "b1b7"}, mate_in(3)},
      // Scholar's mate.
      {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", 3, {"h5f7"}, mate_in(1)},
      // Smothered mate: Qg8+ Rxg8 Nf7#.
      {"r6k/6pp/7N/8/2Q5/8/6PP/6K1 w - - 0 1", 6, {"c4g8"}, mate_in(3)},
  };
  for (const Case& c : cases) {
    Outcome out = run(c.fen, depth_limit(c.depth));
    EXPECT_NE(std::find(c.moves.begin(), c.moves.end(), out.bestMove), c.moves.end())
        << c.fen << " played " << out.bestMove;
    EXPECT_EQ(out.score, c.score) << c.fen;
    EXPECT_EQ(bestmove_line(out.output).rfind("bestmove " + out.bestMove, 0), 0u) << out.output;
  }
}

TEST_F(SearchPlay, WinsMaterial) {
  struct Case { const char* fen; const char* move; };
  const Case cases[] = {
      // Knight fork of king and queen.
      {"6k1/3q1p1p/8/8/4N3/8/5PPP/6K1 w - - 0 1", "e4f6"},
      // The same for Black.
      {"6k1/5ppp/8/8/4n3/8/6PP/3Q3K b - - 0 1", "e4f2"},
      // Skewer: the rook checks the king and wins the queen behind it.
      {"8/8/8/q3k3/8/8/8/6KR w - - 0 1", "h1h5"},
      // Plain capture of an undefended queen.
      {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", "d1d5"},
  };
  for (const Case& c : cases) {
    Outcome out = run(c.fen, depth_limit(7));
    EXPECT_EQ(out.bestMove, c.move) << c.fen;
    EXPECT_GT(out.score, 300) << c.fen;
  }
}

TEST_F(SearchPlay, PlaysOnlyLegalMovesAndStopsAtTheDepthLimit) {
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
      "4k3/8/8/8/8/8/4p3/4K3 w - - 0 1",
      "7k/8/5Q2/6K1/8/8/8/8 b - - 0 1",                  // in check with two replies
      "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2",
  };
  for (const char* fen : fens) {
    Outcome out = run(fen, depth_limit(6));
    EXPECT_TRUE(is_legal(fen, out.bestMove)) << fen << " played " << out.bestMove;
    EXPECT_EQ(out.completedDepth, 6) << fen;
    EXPECT_NE(out.output.find("info depth 6 "), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("info depth 7 "), std::string::npos) << out.output;
  }
}

TEST_F(SearchPlay, PositionsWithoutLegalMoves) {
  struct Case { const char* fen; const char* info; };
  const Case cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},  // checkmated
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},    // stalemate
      {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", "info depth 0 score cp 0"},     // stalemate
  };
  for (const Case& c : cases) {
    Outcome out = run(c.fen, depth_limit(3));
    EXPECT_NE(out.output.find(c.info), std::string::npos) << out.output;
    EXPECT_EQ(bestmove_line(out.output), "bestmove (none)") << out.output;
  }
}

TEST_F(SearchPlay, FixedDepthSearchIsRepeatable) {
  const char* fen = "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16";
  Outcome a = run(fen, depth_limit(9));
  Outcome b = run(fen, depth_limit(9));
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.bestMove, b.bestMove);
  EXPECT_EQ(a.score, b.score);
}

TEST_F(SearchPlay, MateLimitStopsOnceTheMateIsFound) {
  Search::LimitsType limits;
  limits.mate = 1;
  limits.infinite = 0;
  Outcome out = run("6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", limits);
  EXPECT_EQ(out.bestMove, "a1a8");
  EXPECT_EQ(out.completedDepth, 1);
  EXPECT_NE(out.output.find("score mate 1 "), std::string::npos) << out.output;
}

TEST_F(SearchPlay, PonderMoveFromTheTable) {
  const std::string fen = "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16";
  run(fen, depth_limit(8));
  Search::RootMove rm = Threads.main()->rootMoves[0];
  ASSERT_GT(rm.pv.size(), 1u);

  StateInfo st;
  Position pos;
  pos.set(fen, false, &st, Threads.main());
  rm.pv.resize(1);
  ASSERT_TRUE(rm.extract_ponder_from_tt(pos));
  ASSERT_EQ(rm.pv.size(), 2u);
  EXPECT_EQ(pos.fen(), fen);  // the root is restored
  StateInfo st2;
  pos.do_move(rm.pv[0], st2);
  EXPECT_TRUE(MoveList<Legal>(pos).contains(rm.pv[1]));
  pos.undo_move(rm.pv[0]);

  TT.clear();
  rm.pv.resize(1);
  EXPECT_FALSE(rm.extract_ponder_from_tt(pos));
  Search::RootMove none(MoveNone);
  EXPECT_FALSE(none.extract_ponder_from_tt(pos));
  EXPECT_EQ(none.pv.size(), 1u);
}

TEST_F(SearchPlay, SearchmovesRestrictTheRoot) {
  const std::string fen = StartFen;
  StateInfo st;
  Position pos;
  pos.set(fen, false, &st, Threads.main());
  for (std::string text : {"a2a3", "g1h3"}) {
    Search::LimitsType limits = depth_limit(5);
    limits.searchmoves.push_back(UCI::to_move(pos, text));
    Outcome out = run(fen, limits);
    EXPECT_EQ(out.bestMove, text);
    EXPECT_EQ(Threads.main()->rootMoves.size(), 1u);
  }
}

TEST_F(SearchPlay, SingleLegalMoveUnderAClockEndsEarly) {
  Search::LimitsType limits;
  limits.time[WHITE] = limits.time[BLACK] = 60000;
  // Black is in check and has one reply.
  const std::string fen = "k7/8/1K6/8/8/8/8/R7 b - - 0 1";
  ASSERT_FALSE(is_legal(fen, "a8b7"));
  auto start = std::chrono::steady_clock::now();
  Outcome out = run(fen, limits);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.bestMove, "a8b8");
  // The optimum here is about 0.9 s; the search ends soon after a sixteenth of it.
  EXPECT_LT(ms, 500);
}

TEST_F(SearchPlay, NodeLimitEndsTheSearch) {
  Search::LimitsType limits;
  limits.nodes = 20000;
  Outcome out = run(StartFen, limits);
  EXPECT_TRUE(is_legal(StartFen, out.bestMove));
  // The clock check runs every 19 nodes here, and no node gets far past it.
  EXPECT_GE(out.nodes, 20000u);
  EXPECT_LT(out.nodes, 21000u);
}

// Lines of the "info" output that start with the given text.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// The search only reports through its hooks: without them it prints nothing,
// still plays a searched move, and "go perft" still counts.
TEST_F(SearchPlay, WithoutReportHooksNothingIsPrinted) {
  const Search::Reporter saved = Search::Report;
  Search::Report = Search::Reporter{};
  Outcome played = run(StartFen, depth_limit(5));
  Search::LimitsType perft;
  perft.perft = 4;
  Outcome counted = run(StartFen, perft);
  Search::Report = saved;

  EXPECT_EQ(played.output, "");
  EXPECT_TRUE(is_legal(StartFen, played.bestMove)) << played.bestMove;
  EXPECT_EQ(played.completedDepth, 5);
  EXPECT_EQ(counted.output, "");
  EXPECT_EQ(counted.nodes, 197281u);

  // With the hooks back the same search is reported.
  EXPECT_NE(run(StartFen, depth_limit(5)).output.find("\nbestmove " + played.bestMove), std::string::npos);
}

TEST_F(SearchPlay, MultiPvLinesAndWinDrawLoss) {
  Options["MultiPV"] = std::string("3");
  Options["UCI_ShowWDL"] = std::string("true");
  Outcome out = run(StartFen, depth_limit(4));
  Options["MultiPV"] = std::string("1");
  Options["UCI_ShowWDL"] = std::string("false");

  for (int d = 1; d <= 4; ++d) {
    std::vector<std::string> lines = lines_starting(out.output, "info depth " + std::to_string(d) + " ");
    ASSERT_EQ(lines.size(), 3u) << out.output;
    for (int i = 0; i < 3; ++i) {
      const std::string& line = lines[i];
      EXPECT_NE(line.find(" multipv " + std::to_string(i + 1) + " score "), std::string::npos) << line;
      // Fields in their fixed order, the estimate right after the score.
      std::size_t w = line.find(" wdl ");
      ASSERT_NE(w, std::string::npos) << line;
      EXPECT_LT(line.find(" score "), w);
      EXPECT_LT(w, line.find(" nodes "));
      EXPECT_LT(line.find(" nodes "), line.find(" nps "));
      EXPECT_LT(line.find(" nps "), line.find(" tbhits "));
      EXPECT_LT(line.find(" tbhits "), line.find(" time "));
      EXPECT_LT(line.find(" time "), line.find(" pv "));
      std::istringstream nums(line.substr(w + 5));
      int win, draw, loss;
      nums >> win >> draw >> loss;
      EXPECT_EQ(win + draw + loss, 1000) << line;
    }
    // Three different first moves.
    EXPECT_NE(lines[0].substr(lines[0].find(" pv ")), lines[1].substr(lines[1].find(" pv ")));
  }
}

// The text of the "info" lines, from a hand-made root-move list.
TEST_F(SearchPlay, InfoLinesForSearchedAndUnsearchedMoves) {
  MainThread* th = Threads.main();
  th->rootPos.set(StartFen, false, &th->rootState, th);
  auto move = [&](const char* text) {
    std::string t = text;
    return UCI::to_move(th->rootPos, t);
  };
  th->rootMoves.clear();
  th->rootMoves.emplace_back(move("e2e4"));
  th->rootMoves.emplace_back(move("d2d4"));
  th->rootMoves.emplace_back(move("g1f3"));
  th->rootMoves[0].score = 300;  // searched at this depth
  th->rootMoves[0].previousScore = 200;
  th->rootMoves[0].selDepth = 9;
  th->rootMoves[0].pv.push_back(move("b1c3"));  // any move: only printed
  th->rootMoves[1].previousScore = 30;          // searched only at the previous depth
  th->pvIdx = 0;
  Options["MultiPV"] = std::string("3");

  auto strip = [](const std::string& line) {
    // Counters and times depend on the run; keep the fields around them.
    std::string out = line.substr(0, line.find(" nodes "));
    return out + line.substr(line.find(" pv"));
  };
  std::vector<std::string> lines = lines_starting(UCI::pv(th->rootPos, 7, -500, 500), "info");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(strip(lines[0]), "info depth 7 seldepth 9 multipv 1 score cp 120 pv e2e4 b1c3");
  EXPECT_EQ(strip(lines[1]), "info depth 6 seldepth 0 multipv 2 score cp 14 pv d2d4");
  EXPECT_EQ(strip(lines[2]), "info depth 6 seldepth 0 multipv 3 score cp 0 pv g1f3");
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(" nodes "), std::string::npos);
    EXPECT_LT(line.find(" nps "), line.find(" tbhits "));
    EXPECT_LT(line.find(" tbhits "), line.find(" time "));
  }

  // At depth 1 the moves not searched yet are left out.
  EXPECT_EQ(lines_starting(UCI::pv(th->rootPos, 1, -500, 500), "info").size(), 1u);

  // The line of the current window shows which side of it the score fell on.
  EXPECT_NE(UCI::pv(th->rootPos, 7, -500, 300).find("score cp 120 lowerbound nodes"), std::string::npos);
  EXPECT_NE(UCI::pv(th->rootPos, 7, 300, 500).find("score cp 120 upperbound nodes"), std::string::npos);
  th->pvIdx = 1;  // only the line being searched carries the bound
  lines = lines_starting(UCI::pv(th->rootPos, 7, 300, 500), "info");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find("bound"), std::string::npos);
  EXPECT_NE(lines[1].find("score cp 14 upperbound nodes"), std::string::npos);
  EXPECT_EQ(lines[2].find("bound"), std::string::npos);

  Options["UCI_ShowWDL"] = std::string("true");
  EXPECT_NE(UCI::pv(th->rootPos, 7, -500, 500).find("multipv 1 score cp 120 wdl "), std::string::npos);
  Options["UCI_ShowWDL"] = std::string("false");
  Options["MultiPV"] = std::string("1");
  th->pvIdx = 0;
}

TEST_F(SearchPlay, PonderSearchWaitsForPonderhitThenKeepsTheClock) {
  Search::LimitsType limits;
  limits.time[WHITE] = limits.time[BLACK] = 2000;
  limits.inc[WHITE] = limits.inc[BLACK] = 20;
  const std::string fen = "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16";
  auto start = std::chrono::steady_clock::now();
  Outcome out = run(fen, limits, true, true);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(is_legal(fen, out.bestMove));
  EXPECT_EQ(lines_starting(out.output, "bestmove").size(), 1u);
  // Past its allotment the search stops at the first clock check after "ponderhit".
  EXPECT_LT(ms, 300 + 1600);
}

// Captures inside the tree reach tables the root does not need: they are probed
// there and counted as hits.
TEST_F(SearchPlay, ProbesTablebasesInsideTheTree) {
  const std::string dir = std::string(VELMORA_SHARED_DIR) + "/syzygy";
  Options["SyzygyPath"] = dir;
  testing::internal::CaptureStdout();
  Search::clear();  // maps the tables named by the option
  testing::internal::GetCapturedStdout();
  const int found = Tablebases::MaxCardinality;
  int cardinality = 0;
  Outcome out;
  const std::string fen = "8/8/4k3/8/2nR4/8/8/4K3 w - - 0 1";
  if (found >= 4) {
    out = run(fen, depth_limit(6));
    cardinality = Tablebases::Cardinality;
  }
  Options["SyzygyPath"] = std::string("<empty>");
  Search::clear();
  if (found < 4) GTEST_SKIP() << "no 4-piece tablebases under " << dir;
  if (cardinality == 0) GTEST_SKIP() << "the thread pool does not rank root moves with the tablebases yet";

  EXPECT_EQ(out.bestMove, "d4c4");
  EXPECT_GT(Threads.tb_hits(), 0u);
  EXPECT_NE(out.output.find(" tbhits "), std::string::npos);
}

// Four threads searching until "stop": the sanitizers watch this one.
TEST_F(SearchPlay, InfiniteSearchOnFourThreadsStops) {
  Threads.set(4);
  const std::string fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10";
  for (int round = 0; round < 2; ++round) {
    Search::clear();
    StateListPtr states(new std::deque<StateInfo>(1));
    Position pos;
    pos.set(fen, false, &states->back(), Threads.main());
    Search::LimitsType limits;
    limits.infinite = 1;
    limits.startTime = now_ms();

    testing::internal::CaptureStdout();
    Threads.start_thinking(pos, states, limits, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::uint64_t before = Threads.nodes_searched();
    Threads.stop = true;
    Threads.main()->wait_for_search_finished();
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_GT(before, 0u);
    std::size_t count = 0;
    for (std::size_t at = output.find("bestmove"); at != std::string::npos;
         at = output.find("bestmove", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << output;
    std::string line = bestmove_line(output);
    ASSERT_GT(line.size(), 9u);
    std::string move = line.substr(9, line.find(' ', 9) - 9);
    EXPECT_TRUE(is_legal(fen, move)) << line;
    for (std::size_t i = 1; i < Threads.size(); ++i) EXPECT_GT(Threads[i]->nodes.load(), 0u);
    // Options change between searches.
    Options["MultiPV"] = std::string(round == 0 ? "2" : "1");
  }
  Threads.set(1);
}

// The silent entry point searches exactly as "go" does and prints nothing: the
// same move, nodes and score as the printed search's "bestmove" and last PV
// line, over two searches in a row (the table and histories carry over from
// one to the next in both).
TEST_F(SearchPlay, SilentSearchFindsWhatThePrintedOneShows) {
  const std::string fens[] = {
      StartFen,
      "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",  // mate in one
      "8/8/8/4k3/8/8/3QK3/8 w - - 0 1",                                     // a longer mate
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",                                      // stalemate
  };
  // "cp 12" or "mate -3" of the last info line with a PV.
  auto last_score = [](const std::string& output) {
    std::istringstream lines(output);
    std::string line, score;
    for (std::string l; std::getline(lines, l);) {
      const std::size_t at = l.find(" score ");
      if (l.rfind("info ", 0) != 0 || at == std::string::npos || l.find(" pv ") == std::string::npos) continue;
      std::istringstream words(l.substr(at + 7));
      std::string kind, n;
      words >> kind >> n;
      score = kind + " " + n;
    }
    return score;
  };
  for (const std::string& fen : fens)
    for (std::int64_t nodes : {1, 3000, 20000}) {
      Search::LimitsType limits;
      limits.nodes = nodes;
      Outcome printed[2];
      Search::clear();
      for (Outcome& o : printed) o = run(fen, limits, false);
      Search::clear();
      for (const Outcome& p : printed) {
        StateListPtr states(new std::deque<StateInfo>(1));
        Position pos;
        pos.set(fen, false, &states->back(), Threads.main());
        testing::internal::CaptureStdout();
        limits.startTime = now_ms();
        const Search::Outcome silent = Search::search_silently(pos, states, limits);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << fen;
        EXPECT_EQ(silent.nodes, p.nodes) << fen << " at " << nodes;
        const std::string best = bestmove_line(p.output);
        EXPECT_EQ(best.substr(0, best.find(' ', 9)), "bestmove " + UCI::move(silent.best, false)) << fen;
        const std::string shown = last_score(p.output);
        EXPECT_EQ(silent.scored, !shown.empty()) << fen;
        if (silent.scored) {
          EXPECT_EQ(UCI::value(silent.score, silent.previousScore), shown) << fen << " at " << nodes;
        }
      }
    }
}

}  // namespace
