/*
 * Drives the UCI front end inside the test process. Command lines go through a Session into the
 * command loop while standard output is captured, and the effect is read back from the printed
 * text, the position's FEN or the global Options and Threads. The parsing of "go", the bench list
 * and the program's arguments are tested by calling their functions directly. Options and Threads
 * outlive each test, so a test that changes them sets them back before it ends.
 */
#include "frontend/uci.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/benchmark.h"
#include "frontend/notation.h"
#include "frontend/ucioption.h"
#include "search/thread.h"
#include "test_board.h"

using namespace Torvane;
using Torvane::Test::StartFen;

namespace {

// GoogleTest calls SetUp once before the first test runs, so the options are registered by the
// time a Session sends "setoption" or a test reads Options.
class OptionsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { UCI::init(Options); }
};
// The initializer runs before main, which is early enough for GoogleTest to see the environment.
// GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const optionsEnv = ::testing::AddGlobalTestEnvironment(new OptionsEnvironment);

// Runs lines through a command loop and returns what they printed.
struct Session {
  // Lives as long as the Session, so the position set by one run() is still there for the next.
  UCI::CommandLoop loop;

  // Swaps the buffer of std::cout for a local one while the lines run. lastResult receives what
  // execute returned for the last line only, and true if there were no lines.
  std::string run(const std::vector<std::string>& lines, bool* lastResult = nullptr) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    bool r = true;
    for (const auto& l : lines)
      r = loop.execute(l);
    // Must come before the return: out is destroyed with this call, and std::cout would be left
    // writing to a dead buffer.
    std::cout.rdbuf(old);
    if (lastResult)
      *lastResult = r;
    return out.str();
  }

  std::string fen() { return loop.current_position().fen(); }
};

// The text is a named copy, so to_move gets a modifiable string even when the caller passes a
// literal.
Move move_of(const Position& pos, std::string text) { return UCI::to_move(pos, text); }

}  // namespace

TEST(CommandLoop, QuitEndsOnlyOnTheExactWord) {
  // One Session serves all the lines, so the loop also has to accept commands after it has
  // answered false to "quit".
  Session s;
  bool r = false;
  s.run({"quit"}, &r);
  EXPECT_FALSE(r);
  for (const char* line : {"", "isready", "Quit", "quitx", "# quit", "stop", "  quit"}) {
    s.run({line}, &r);
    // Leading blanks are skipped, so "  quit" is the one line here that ends the loop. Another
    // case, a longer word or a comment sign in front keeps it running, and so does "stop".
    EXPECT_EQ(r, std::string(line) == "  quit" ? false : true) << "'" << line << "'";
  }
}

TEST(CommandLoop, OutputsOfSimpleCommands) {
  Session s;
  EXPECT_EQ(s.run({"isready"}), "readyok\n");
  EXPECT_EQ(s.run({"", "   ", "#x", "# y z"}), "");
  // The echo is the line as typed, with both blanks, not the words joined again.
  EXPECT_EQ(s.run({"hello  there"}), "Unknown command: hello  there\n");
  EXPECT_EQ(s.run({"setoption name NoSuch value 3"}), "No such option: NoSuch\n");
  // A name may have several words, and the blank between them counts: "Multi PV" does not find
  // MultiPV.
  EXPECT_EQ(s.run({"setoption name Multi PV value 3"}), "No such option: Multi PV\n");
  const std::string uci = s.run({"uci"});
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // check.
  EXPECT_EQ(uci.rfind("id name Velmora ", 0), 0u);
  EXPECT_NE(uci.find("\nid author "), std::string::npos);
  EXPECT_NE(uci.find("\n\noption name Debug Log File type string default \n"), std::string::npos);
  // The expected ending is 7 characters long, counting both line ends.
  EXPECT_EQ(uci.substr(uci.size() - 7), "\nuciok\n");
}

// The value of "setoption" is the rest of the line as written (a path may hold
// runs of blanks); only the blanks after "value" and a CR line ending go. The
// name still reads word by word.
TEST(CommandLoop, SetoptionKeepsTheValueAsWritten) {
  Session s;
  // In the last row only the first "value" separates name from value; the second one is the value
  // itself.
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"setoption name EvalFile value /a  b/c.nnue", "/a  b/c.nnue"},
      {"setoption name EvalFile value   /a b ", "/a b "},
      {"setoption name  EvalFile   value x\r", "x"},
      {"setoption name EvalFile value", ""},
      {"setoption name EvalFile value value", "value"},
  };
  for (const auto& c : cases) {
    // An unknown option would print a message, so empty output also shows that the name was found
    // despite the extra blanks.
    EXPECT_EQ(s.run({c.line}), "") << c.line;
    EXPECT_EQ(std::string(Options["EvalFile"]), c.value) << c.line;
  }
  // Options is global and would carry the last row's value into later tests.
  Options["EvalFile"] = std::string("");
  // A CR line ending is no part of any command.
  EXPECT_EQ(s.run({"isready\r"}), "readyok\n");
  EXPECT_EQ(s.run({"setoption name UCI_ShowWDL value True\r"}), "");
  EXPECT_EQ(std::string(Options["UCI_ShowWDL"]), "true");
  s.run({"setoption name UCI_ShowWDL value false"});
  // Unknown text is echoed in part only.
  const std::string echo = s.run({"x" + std::string(100000, 'y')});
  // The echo is cut after 80 characters, here the x and 79 y, and the dots are added after that.
  // The option name below is cut at the same length.
  EXPECT_EQ(echo, "Unknown command: x" + std::string(79, 'y') + "...\n");
  EXPECT_EQ(s.run({"setoption name " + std::string(100000, 'z')}),
            "No such option: " + std::string(80, 'z') + "...\n");
}

TEST(CommandLoop, PositionCommands) {
  Session s;
  // A new loop holds the start position before any "position" command.
  EXPECT_EQ(s.fen(), StartFen);

  // In the first row "xx" ends the move list, so g1f3 is not played and White is still to move. In
  // the third, two king moves take the halfmove clock from 5 to 7, and Black's move takes the move
  // number from 40 to 41.
  struct Case {
    const char* command;
    const char* fen;
  } cases[] = {
      {"position startpos moves e2e4 e7e5 xx g1f3",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"position fen 8/8/8/8/8/8/8/K6k b - - 5 40", "8/8/8/8/8/8/8/K6k b - - 5 40"},
      {"position fen 8/8/8/8/8/8/8/K6k b - - 5 40 moves h1g1 a1a2",
       "8/8/8/8/8/8/K7/6k1 b - - 7 41"},
      {"position startpos e2e4", StartFen.c_str()},  // the word after "startpos" is skipped
      {"position  startpos   moves   d2d4", "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.run({c.command}), "") << c.command;
    EXPECT_EQ(s.fen(), c.fen) << c.command;
  }

  // Neither "startpos" nor "fen", or a FEN the board cannot hold: no change.
  const std::string before = s.fen();
  EXPECT_EQ(s.run({"position", "position start", "position moves e2e4"}), "");
  EXPECT_EQ(s.fen(), before);
  const std::string out = s.run({"position fen 8/8/8/8/8/8/8/8 w - - 0 1 moves a1a2"});
  EXPECT_EQ(out.rfind("info string Invalid FEN: ", 0), 0u) << out;
  // A single line end means the rejected FEN gives one message and the moves behind it add
  // nothing. The position before the command stays in place.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(s.fen(), before);
}

TEST(CommandLoop, MovesAreReadInTheCurrentMode) {
  Session s;
  // Standard mode: castling is the king's two-square move.
  s.run({"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1"});
  // e1h1 is not a move in this mode, so the list ends at once and the position is as the FEN gave
  // it.
  EXPECT_EQ(s.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  s.run({"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1 e8c8"});
  // Both sides have castled, White short and Black long: two plies without capture or pawn move,
  // so the clock is 2 and the move number 2.
  EXPECT_EQ(s.fen(), "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2");

  // Chess960 mode: king takes own rook.
  s.run({"setoption name UCI_Chess960 value true",
         "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1"});
  // Here e1g1 is the text that is not read. The FEN now names the castling rights by rook file,
  // HAha instead of KQkq.
  EXPECT_EQ(s.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1");
  s.run({"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1"});
  EXPECT_EQ(s.fen(), "r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1");
  // The mode is a global option, and other tests expect castling rights written as KQkq.
  s.run({"setoption name UCI_Chess960 value false"});
}

TEST(CommandLoop, DisplayAndFlip) {
  Session s;
  s.run({"position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 3 9"});
  const std::string d = s.run({"d"});
  EXPECT_NE(d.find("\nFen: 4k3/8/8/8/8/8/4r3/4K3 w - - 3 9\n"), std::string::npos) << d;
  EXPECT_NE(d.find("\nCheckers: e2 \n"), std::string::npos) << d;
  // The board text itself stops after the blank that follows the checkers; the command adds the
  // line end.
  EXPECT_EQ(d.back(), '\n');

  EXPECT_EQ(s.run({"flip"}), "");
  // Flipping mirrors the ranks and swaps the colours: the black rook on e2 becomes a white rook on
  // e7 and Black is to move. The counters 3 and 9 stay, and a second flip gives the first position
  // back.
  EXPECT_EQ(s.fen(), "4k3/4R3/8/8/8/8/8/4K3 b - - 3 9");
  s.run({"flip"});
  EXPECT_EQ(s.fen(), "4k3/8/8/8/8/8/4r3/4K3 w - - 3 9");
}

TEST(CommandLoop, PerftOnTheCurrentPosition) {
  Session s;
  s.run({"position startpos moves e2e4"});
  const std::string out = s.run({"go perft 2"});
  EXPECT_NE(out.find("\nNodes searched: 600\n\n"), std::string::npos) << out;
  // Perft plays moves on the board to count them, so the position must be back where it was
  // afterwards.
  EXPECT_EQ(s.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

// The "go" keywords, with the searchmoves reading: a keyword ends the move list.
TEST(GoParsing, LimitsTable) {
  StateInfo st;
  Position pos;
  pos.set(StartFen, false, &st, nullptr);
  // Searchmoves are compared as Move values, so they are read from the same position that
  // parse_limits gets.
  const Move e2e4 = move_of(pos, "e2e4"), d2d4 = move_of(pos, "d2d4");

  // An unreadable move in searchmoves becomes MoveNone and reading goes on, unlike in "position
  // ... moves", where it ends the list. 99999999999 does not fit the int depth, so it counts as
  // unreadable and "nodes 5" behind it is not reached.
  struct Expect {
    const char* line;
    std::int64_t wtime, btime, winc, binc, movetime, nodes;
    int movestogo, depth, mate, perft, infinite;
    bool ponder;
    std::vector<Move> moves;
  } cases[] = {
      {"wtime 60000 btime 50000 winc 100 binc 200 movestogo 30", 60000, 50000, 100, 200, 0, 0, 30, 0,
       0, 0, 0, false, {}},
      {"depth 7", 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, false, {}},
      {"nodes 123456789012 movetime 2500", 0, 0, 0, 0, 2500, 123456789012, 0, 0, 0, 0, 0, false, {}},
      {"mate 3 infinite", 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, false, {}},
      {"ponder wtime 1000 btime 1000", 1000, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, true, {}},
      {"perft 4", 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, false, {}},
      {"searchmoves e2e4 d2d4", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {e2e4, d2d4}},
      {"searchmoves e2e4 wtime 60000 btime 60000", 60000, 60000, 0, 0, 0, 0, 0, 0, 0, 0, 0, false,
       {e2e4}},
      {"searchmoves e2e4 xyz d2d4 depth 3", 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, false,
       {e2e4, MoveNone, d2d4}},
      {"depth 5 searchmoves d2d4 infinite", 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 1, false, {d2d4}},
      {"searchmoves", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"foo depth 2 bar", 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, false, {}},
      // An unreadable number leaves its field at zero and ends the line.
      {"depth x nodes 5", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"wtime 100 btime abc depth 4", 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"depth 99999999999 nodes 5", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"depth", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
      {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {}},
  };

  for (const auto& c : cases) {
    std::istringstream is(c.line);
    // Starts as the opposite of the expected value, so a parser that never writes it fails in
    // every row.
    bool ponder = !c.ponder;
    Search::LimitsType l = UCI::parse_limits(pos, is, ponder);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(l.time[WHITE], c.wtime);
    EXPECT_EQ(l.time[BLACK], c.btime);
    EXPECT_EQ(l.inc[WHITE], c.winc);
    EXPECT_EQ(l.inc[BLACK], c.binc);
    EXPECT_EQ(l.movetime, c.movetime);
    EXPECT_EQ(l.nodes, c.nodes);
    EXPECT_EQ(l.movestogo, c.movestogo);
    EXPECT_EQ(l.depth, c.depth);
    EXPECT_EQ(l.mate, c.mate);
    EXPECT_EQ(l.perft, c.perft);
    EXPECT_EQ(l.infinite, c.infinite);
    EXPECT_EQ(l.npmsec, 0);
    EXPECT_EQ(ponder, c.ponder);
    EXPECT_EQ(l.searchmoves, c.moves);
  }
}

// A limit named at 0 (or below) is a limit: one iteration. A negative number
// counts as 0; a clock given as 0 still turns the time management on.
TEST(GoParsing, NamedLimitsCountEvenAtZero) {
  StateInfo st;
  Position pos;
  pos.set(StartFen, false, &st, nullptr);
  // Depth 1 is how the single iteration shows up in the result. It wins over other limits on the
  // line: "nodes -7 depth 9" gives depth 1, not 9.
  struct Expect {
    const char* line;
    int depth;
    bool clock, perftZero;
    std::int64_t wtime, winc, movetime, nodes;
  } cases[] = {
      {"depth 0", 1, false, false, 0, 0, 0, 0},
      {"depth -4", 1, false, false, 0, 0, 0, 0},
      {"nodes 0", 1, false, false, 0, 0, 0, 0},
      {"nodes -7 depth 9", 1, false, false, 0, 0, 0, 0},
      {"movetime 0", 1, false, false, 0, 0, 0, 0},
      {"movetime -1", 1, false, false, 0, 0, 0, 0},
      {"mate 0", 1, false, false, 0, 0, 0, 0},
      {"mate -3 infinite", 1, false, false, 0, 0, 0, 0},
      {"wtime 0 btime 0", 0, true, false, 0, 0, 0, 0},
      {"wtime -50 btime 100 winc -5", 0, true, false, 0, 0, 0, 0},
      {"btime 0", 0, true, false, 0, 0, 0, 0},
      {"wtime 0 winc 300", 0, true, false, 0, 300, 0, 0},
      {"perft 0", 0, false, true, 0, 0, 0, 0},
      {"perft -1", 0, false, true, 0, 0, 0, 0},
      // Non-zero limits as they are; an unreadable number names nothing.
      {"depth 7 nodes 50 movetime 20", 7, false, false, 0, 0, 20, 50},
      {"wtime 1000", 0, true, false, 1000, 0, 0, 0},
      {"wtime x", 0, false, false, 0, 0, 0, 0},
      {"depth x", 0, false, false, 0, 0, 0, 0},
      {"perft x", 0, false, false, 0, 0, 0, 0},
      {"", 0, false, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream is(c.line);
    bool ponder = false, perftZero = !c.perftZero;
    // The perft field is 0 both for "perft 0" and for no perft at all; only this extra flag tells
    // the two apart. It too starts out wrong on purpose.
    Search::LimitsType l = UCI::parse_limits(pos, is, ponder, &perftZero);
    EXPECT_EQ(l.depth, c.depth);
    EXPECT_EQ(l.use_time_management(), c.clock);
    EXPECT_EQ(perftZero, c.perftZero);
    EXPECT_EQ(l.perft, 0);
    EXPECT_EQ(l.time[WHITE], c.wtime);
    EXPECT_EQ(l.inc[WHITE], c.winc);
    EXPECT_EQ(l.movetime, c.movetime);
    EXPECT_EQ(l.nodes, c.nodes);
    EXPECT_EQ(l.mate, 0);
  }
}

// --- the benchmark's command list ---------------------------------------------

namespace {

// Without a position the list is built for the start position. st and pos are declared outside the
// if because current may point to pos until setup_bench returns.
std::vector<std::string> bench_list(const std::string& args, const Position* current = nullptr) {
  StateInfo st;
  Position pos;
  if (!current) {
    pos.set(StartFen, false, &st, nullptr);
    current = &pos;
  }
  std::istringstream is(args);
  return setup_bench(*current, is);
}

}  // namespace

TEST(BenchSetup, DefaultList) {
  const std::vector<std::string> list = bench_list("");
  // Stops the test here if the list is too short for the fixed indexes below.
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0], "setoption name Threads value 1");
  EXPECT_EQ(list[1], "setoption name Hash value 16");
  EXPECT_EQ(list[2], "ucinewgame");
  EXPECT_EQ(list.back(), "setoption name Use NNUE value true");

  int positions = 0, searches = 0;
  std::vector<std::string> evaluators;
  // Starts behind the three header lines and leaves out the last one, so that list[i + 1] exists.
  for (std::size_t i = 3; i + 1 < list.size(); ++i) {
    const std::string& c = list[i];
    if (c.rfind("position fen ", 0) == 0) {
      ++positions;
      EXPECT_EQ(list[i + 1], "go depth 11");
      ASSERT_GE(i, 4u);
      evaluators.push_back(list[i - 1]);
    }
    // Counted apart from the positions, so a search without a position of its own would show as a
    // difference between the two totals.
    if (c == "go depth 11")
      ++searches;
  }
  EXPECT_EQ(positions, 47);
  EXPECT_EQ(searches, 47);
  // Even positions use the classical evaluation, odd ones the network. The last of the 47 has
  // index 46 and is classical, so the closing "Use NNUE value true" is a line of its own that
  // turns the network back on.
  for (std::size_t k = 0; k < evaluators.size(); ++k)
    EXPECT_EQ(evaluators[k], k % 2 == 0 ? "setoption name Use NNUE value false"
                                        : "setoption name Use NNUE value true")
        << k;

  // The Chess960 entry is searched between the two mode switches.
  auto at = [&](const std::string& s) {
    // A line that is not found gives list.size(), which makes one of the order checks below fail.
    return std::find(list.begin(), list.end(), s) - list.begin();
  };
  auto on = at("setoption name UCI_Chess960 value true");
  auto c960 = at("position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 "
                 "d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6");
  // The search starts at the switch to true, because the same "false" line already stands at index
  // 3.
  auto off = std::find(list.begin() + on, list.end(), "setoption name UCI_Chess960 value false") -
             list.begin();
  EXPECT_LT(on, c960);
  EXPECT_LT(c960, off);
  EXPECT_EQ(list[3], "setoption name UCI_Chess960 value false");
  EXPECT_EQ(list[5], "position fen " + StartFen);
}

TEST(BenchSetup, ArgumentsTable) {
  // The arguments are hash size, threads, limit, positions, limit type and evaluator. With "mixed"
  // and one position only the first turn of the alternation is seen, which is classical.
  struct Case {
    const char* args;
    std::size_t positions;
    const char* search;
    // A null pointer means the line before the position is not checked at all, as in the "eval"
    // row.
    const char* evaluator;  // the evaluator line before every position, or "" for none
  } cases[] = {
      {"32 4 5 current depth NNUE", 1, "go depth 5", "setoption name Use NNUE value true"},
      {"16 1 13 current depth classical", 1, "go depth 13", "setoption name Use NNUE value false"},
      {"16 1 1 default eval", 47, "eval", nullptr},
      {"16 1 4 default perft classical", 47, "go perft 4", "setoption name Use NNUE value false"},
      {"16 1 1000 current movetime mixed", 1, "go movetime 1000", "setoption name Use NNUE value false"},
      {"16 1 8 default depth weird", 47, "go depth 8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::string> list = bench_list(c.args);
    std::istringstream is(c.args);
    std::string hash, threads;
    is >> hash >> threads;
    // The list sets Threads before Hash, although the arguments name the hash size first.
    EXPECT_EQ(list[0], "setoption name Threads value " + threads);
    EXPECT_EQ(list[1], "setoption name Hash value " + hash);
    std::size_t positions = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].rfind("position fen ", 0) == 0) {
        ++positions;
        ASSERT_LT(i + 1, list.size());
        EXPECT_EQ(list[i + 1], c.search);
        if (c.evaluator && *c.evaluator) {
          EXPECT_EQ(list[i - 1], c.evaluator);
        }
        if (c.evaluator && !*c.evaluator) {
          EXPECT_EQ(list[i - 1].find("Use NNUE"), std::string::npos) << list[i - 1];
        }
      }
    EXPECT_EQ(positions, c.positions);
  }
}

TEST(BenchSetup, CurrentPositionUsesItsFen) {
  StateInfo st;
  Position pos;
  pos.set("8/8/4k3/8/8/4K3/8/8 b - - 12 60", false, &st, nullptr);
  // The side to move and both counters, 12 and 60, have to survive, not only the placement.
  std::vector<std::string> list = bench_list("16 1 5 current depth", &pos);
  EXPECT_NE(std::find(list.begin(), list.end(), "position fen 8/8/4k3/8/8/4K3/8/8 b - - 12 60"),
            list.end());
}

TEST(BenchSetup, PositionsFromAFile) {
  // The process id keeps test processes that run at the same time from writing to the same file.
  const std::string path = ::testing::TempDir() + "velmora_bench_" + std::to_string(::getpid());
  {
    // The inner block closes the file, which writes it out before bench_list reads it.
    std::ofstream f(path);
    f << "8/8/4k3/8/8/4K3/8/8 w - - 0 1\n\nsetoption name MultiPV value 2\n"
      << "4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1\n";
  }
  std::vector<std::string> list = bench_list("16 1 3 " + path + " nodes classical");
  std::remove(path.c_str());
  // The empty line of the file is dropped. The "setoption" line is passed on as it is, without an
  // evaluator line or a search, and each position gets both.
  const std::vector<std::string> expected = {
      "setoption name Threads value 1",
      "setoption name Hash value 16",
      "ucinewgame",
      "setoption name Use NNUE value false",
      "position fen 8/8/4k3/8/8/4K3/8/8 w - - 0 1",
      "go nodes 3",
      "setoption name MultiPV value 2",
      "setoption name Use NNUE value false",
      "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1",
      "go nodes 3",
      "setoption name Use NNUE value true",
  };
  EXPECT_EQ(list, expected);
}

// Arguments that would start a search without end, or a positions file that
// cannot be read whole, give no list and say why; nothing ends the program.
TEST(BenchSetup, BadArgumentsGiveNoList) {
  const std::string dir = ::testing::TempDir() + "velmora_bench_" + std::to_string(::getpid());
  const std::string longLine = dir + "_long", huge = dir + "_huge";
  {
    std::ofstream f(longLine);
    f << "8/8/4k3/8/8/4K3/8/8 w - - 0 1\n" << std::string(10000, 'x') << "\n";
  }
  {
    // Sparse: the size is what counts, not the blocks.
    std::ofstream f(huge);
  }
  // Grows the empty file to 17 MiB, 17825792 bytes, just over the limit of 16 MiB.
  ASSERT_EQ(::truncate(huge.c_str(), 17 << 20), 0);
  // The number must fit the limit's own type: 2147483648 is one too many for depth, while nodes
  // goes up to 9223372036854775807. "5x" shows that a number with a tail is refused, and that
  // depth is the type when none is named.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {"16 1 1 default foo",
       "Invalid bench limit type foo: use depth, nodes, movetime, mate, perft, wtime, btime or eval"},
      {"16 1 1 default infinite", "Invalid bench limit type infinite: use depth, nodes, movetime, mate, perft, "
                                  "wtime, btime or eval"},
      {"16 1 abc default depth", "Invalid bench limit abc: depth needs a whole number up to 2147483647"},
      {"16 1 5x", "Invalid bench limit 5x: depth needs a whole number up to 2147483647"},
      {"16 1 - default nodes", "Invalid bench limit -: nodes needs a whole number up to 9223372036854775807"},
      {"16 1 2147483648 default depth", "Invalid bench limit 2147483648: depth needs a whole number up to 2147483647"},
      {"16 1 99999999999999999999 default nodes",
       "Invalid bench limit 99999999999999999999: nodes needs a whole number up to 9223372036854775807"},
      {"16 1 1 /nonexistent/velmora/positions.epd", "Unable to open file /nonexistent/velmora/positions.epd"},
      {"16 1 1 /dev/zero", "Unable to open file /dev/zero: not a regular file"},
      {"16 1 1 /tmp", "Unable to open file /tmp: not a regular file"},
      {"16 1 1 " + longLine, "Unable to read file " + longLine + ": line 2 is longer than 8192 characters"},
      {"16 1 1 " + huge, "Unable to open file " + huge + ": larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    StateInfo st;
    Position pos;
    pos.set(StartFen, false, &st, nullptr);
    std::istringstream is(c.args);
    std::string error;
    EXPECT_TRUE(setup_bench(pos, is, &error).empty());
    EXPECT_EQ(error, c.error);
  }
  std::remove(longLine.c_str());
  std::remove(huge.c_str());

  // The limit is not read for "eval"; a negative limit is a number.
  for (const char* args : {"16 1 abc default eval", "16 1 -3 default depth", "16 1 9223372036854775807 current nodes"})
    EXPECT_FALSE(bench_list(args).empty()) << args;
}

// Rebuilding the thread pool destroys the thread the loop's position names; the
// loop must point it at the new main thread and keep the game's history.
TEST(CommandLoop, ThreadRebuildRebindsThePositionAndKeepsHistory) {
  // The pool needs its main thread before the position command, so that the position has a thread
  // to be bound to.
  Threads.set(1);
  {
    // The inner block destroys the Session, whose position points to a pool thread, before the
    // pool is emptied at the end.
    Session s;
    // The knights go out and back, so the fifth ply repeats the position after the first.
    s.run({"position startpos moves g1f3 g8f6 f3g1 f6g8 g1f3"});
    // The reference is held across the rebuild: the loop must correct this same Position object.
    Position& pos = s.loop.current_position();
    ASSERT_EQ(pos.this_thread(), Threads.main());
    const Key key = pos.key();
    const bool repeatedBefore = pos.is_draw(1) || pos.has_repeated();
    ASSERT_TRUE(repeatedBefore);  // the position after g1f3 has occurred before

    s.run({"setoption name Threads value 3"});
    EXPECT_EQ(Threads.size(), 3u);
    EXPECT_EQ(pos.this_thread(), Threads.main());
    EXPECT_EQ(pos.key(), key);
    // A FEN holds no earlier moves, so a position merely set up again from its FEN would lose the
    // repetition checked next.
    EXPECT_NE(pos.state()->previous, nullptr);
    EXPECT_EQ(pos.is_draw(1) || pos.has_repeated(), repeatedBefore);
    EXPECT_EQ(s.fen(), "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 5 3");

    // Shrinking the pool replaces the main thread again, and "flip" then has to work on the
    // rebound position. The knight on f3 turns up as a black one on f6.
    s.run({"setoption name Threads value 1", "flip"});
    EXPECT_EQ(pos.this_thread(), Threads.main());
    const std::string d = s.run({"d"});
    EXPECT_NE(d.find("Fen: rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 5 3"),
              std::string::npos)
        << d;
  }
  Threads.set(0);
}

// The program's arguments: words are joined into one command, as a shell splits
// "velmora bench 16 1 13"; once any argument holds a blank, every argument is a
// command of its own, as a client that quotes each command sends them.
TEST(CommandLine, ArgumentsBecomeCommands) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> commands;
  };
  // Joined words leave a blank at the end of the command, as in "bench ", while arguments that are
  // commands already are passed on unchanged. A tab counts as a blank.
  const Case cases[] = {
      {{}, {}},
      {{"bench"}, {"bench "}},
      {{"bench", "16", "1", "13", "default", "depth", "classical"}, {"bench 16 1 13 default depth classical "}},
      {{"genfens 4 seed 1 book None ", "quit"}, {"genfens 4 seed 1 book None ", "quit"}},
      {{"position startpos moves e2e4", "d", "go depth 1"}, {"position startpos moves e2e4", "d", "go depth 1"}},
      // One quoted argument is enough to switch the rule, wherever it stands.
      {{"d", "position\tstartpos"}, {"d", "position\tstartpos"}},
      {{"quit", "bench 1"}, {"quit", "bench 1"}},
  };
  for (const Case& c : cases) {
    // The first argument is the program's own name and must not turn up among the commands.
    std::vector<std::string> store{"velmora"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of store, so store has to be complete before this loop
    // and stay untouched until the call is done.
    for (std::string& s : store) argv.push_back(s.data());
    // Ends the array as main receives it; the count passed below does not include this null.
    argv.push_back(nullptr);
    EXPECT_EQ(UCI::command_line_commands(int(store.size()), argv.data()), c.commands)
        << testing::PrintToString(c.args);
  }
}
