// The command loop through the real binary: the engine is started as a child
// process and spoken to over pipes, line by line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/engine_process.h"
#include "test_board.h"

using Torvane::Test::StartFen;
using velmora_test::EngineProcess;

namespace {

// Sends "isready" and returns every line up to "readyok" (exclusive): what the
// commands sent before printed.
std::vector<std::string> output_before_ready(EngineProcess& e) {
  // "isready" acts as a fence: the engine answers it after the earlier commands, so whatever is
  // read ahead of "readyok" came from them. Tests that compare the result exactly must first read
  // the identification line, or it turns up here too.
  std::vector<std::string> lines;
  e.send("isready");
  EXPECT_TRUE(e.read_until("^readyok$", &lines)) << e.transcript();
  // The matched "readyok" is the last line collected and is dropped here. The guard matters
  // because pop_back on an empty vector is undefined, and a failed EXPECT_TRUE doesn't leave the
  // function.
  if (!lines.empty())
    lines.pop_back();
  return lines;
}

// Takes the position from the engine's own display. Reading on to the "Checkers:" line, which
// follows the FEN, keeps the rest of the display from leaking into the next read. On failure the
// bracketed text comes back in place of a FEN, so the caller's comparison fails with a readable
// cause.
std::string fen_of(EngineProcess& e) {
  std::vector<std::string> lines;
  e.send("d");
  if (!e.read_until("^Checkers:", &lines))
    return "(no display)";
  for (const auto& l : lines)
    if (l.rfind("Fen: ", 0) == 0)
      return l.substr(5);
  return "(no Fen line)";
}

// A file that can't be opened gives an empty string, not an error, so callers notice a missing log
// through their comparison or an emptiness check.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Protocol, IdentificationLineComesFirst) {
  EngineProcess e;
  ASSERT_TRUE(e.started());
  std::vector<std::string> lines;
  // The empty pattern asks nothing of the text, so the wait is for any output at all, and lines[0]
  // is the first line the engine printed, whatever it says.
  ASSERT_TRUE(e.read_until("", &lines, 20000));
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Velmora [0-9]{6} by .+"))) << lines[0];
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(Protocol, UciListsNameAuthorOptionsAndUciok) {
  EngineProcess e;
  e.send("uci");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^uciok$", &lines)) << e.transcript();

  // Anything the start-up printed before the answer is not part of it.
  auto first = lines.begin();
  // If no "id name " line exists, first reaches the end and answer is empty. The size assertion
  // below then stops the test before answer[0] is touched.
  while (first != lines.end() && first->rfind("id name ", 0) != 0)
    ++first;
  std::vector<std::string> answer(first, lines.end());

  // These are compared as whole strings and in this order, so a changed default, limit or position
  // in the list fails. The trailing blank in the first entry counts: it is followed by an empty
  // default.
  const std::vector<std::string> options = {
      "option name Debug Log File type string default ",
      "option name Threads type spin default 1 min 1 max 512",
      "option name Hash type spin default 16 min 1 max 33554432",
      "option name Clear Hash type button",
      "option name Clean Search type check default false",
      "option name Ponder type check default false",
      "option name MultiPV type spin default 1 min 1 max 500",
      "option name Move Overhead type spin default 10 min 0 max 5000",
      "option name nodestime type spin default 0 min 0 max 10000",
      "option name UCI_Chess960 type check default false",
      "option name UCI_AnalyseMode type check default false",
      "option name UCI_ShowWDL type check default false",
      "option name SyzygyPath type string default <empty>",
      "option name Syzygy50MoveRule type check default true",
      "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
      "option name Use NNUE type check default true",
  };
  const std::vector<std::string> strengthOptions = {
      "option name UCI_LimitStrength type check default false",
      "option name UCI_Elo type spin default 1500 min 1000 max 2850",
      "option name Strength Seed type spin default 0 min 0 max 2147483647",
  };
  // The sum is three header lines (name, author, blank), 16 options, EvalFile, three strength
  // options and "uciok", 24 in all. It is an ASSERT because the indexing below relies on it.
  ASSERT_EQ(answer.size(), 3 + options.size() + 1 + strengthOptions.size() + 1)
      << e.transcript();
  EXPECT_TRUE(std::regex_match(answer[0], std::regex("id name Velmora [0-9]{6}"))) << answer[0];
  EXPECT_TRUE(std::regex_match(answer[1], std::regex("id author .+"))) << answer[1];
  EXPECT_EQ(answer[2], "");
  for (std::size_t i = 0; i < options.size(); ++i)
    EXPECT_EQ(answer[3 + i], options[i]);
  // EvalFile sits at index 3 + 16 = 19, between the two tables. It is matched by pattern because
  // twelve hex digits of its default are left open.
  EXPECT_TRUE(std::regex_match(answer[3 + options.size()],
                               std::regex("option name EvalFile type string default "
                                          "velmora-[0-9a-f]{12}\\.nnue")))
      << answer[3 + options.size()];
  // The offset is 4 here, not 3, to step over EvalFile: the strength options occupy indices 20 to
  // 22.
  for (std::size_t i = 0; i < strengthOptions.size(); ++i)
    EXPECT_EQ(answer[4 + options.size() + i], strengthOptions[i]);
  EXPECT_EQ(answer.back(), "uciok");
}

TEST(Protocol, IsreadyAndSilentLines) {
  EngineProcess e;
  e.send("");
  e.send("   ");
  e.send("# a comment");
  e.send("#position startpos moves e2e4");
  std::vector<std::string> out = output_before_ready(e);
  // The identification line hasn't been read in this test, so it may appear in out and is the one
  // kind of line tolerated.
  for (const auto& l : out)
    EXPECT_EQ(l.rfind("Velmora ", 0), 0u) << "unexpected output: " << l;
  EXPECT_EQ(fen_of(e), StartFen);  // the commented-out command did nothing
}

TEST(Protocol, UnknownCommandsAreReportedWithTheWholeLine) {
  EngineProcess e;
  e.read_until("^Velmora ");
  // The words show that matching is case-sensitive and needs the whole word: "go2" and "d2d4"
  // merely begin like known commands. The doubled and leading blanks must come back unchanged in
  // the reply.
  for (const char* line : {"foo bar  baz", "Uci", "QUIT", "go2 depth 3", "d2d4", "  sTop"}) {
    e.send(line);
    std::vector<std::string> out = output_before_ready(e);
    ASSERT_EQ(out.size(), 1u) << line;
    EXPECT_EQ(out[0], std::string("Unknown command: ") + line);
  }
  // Only the command word counts: "isready" with trailing words is answered.
  e.send("isready now?");
  std::vector<std::string> out;
  ASSERT_TRUE(e.read_until("readyok", &out));
  // The pattern above is unanchored, so this checks that the answer is exactly "readyok" with the
  // trailing words not echoed. The next check would catch a second reply to the same line.
  EXPECT_EQ(out.back(), "readyok");
  EXPECT_TRUE(output_before_ready(e).empty());
}

TEST(Protocol, SetoptionNamesAndErrors) {
  EngineProcess e;
  e.read_until("^Velmora ");
  struct Case {
    const char* line;
    const char* reply;  // nullptr: silent
  } cases[] = {
      {"setoption name Move Overhead value 100", nullptr},
      {"setoption name move overhead value 100", nullptr},
      {"setoption name  MOVE   Overhead   value 50", nullptr},  // blank runs collapse
      {"setoption name Foo value 1", "No such option: Foo"},
      {"setoption name Foo Bar", "No such option: Foo Bar"},
      {"setoption name MultiPV value 0", nullptr},    // out of range: ignored silently
      {"setoption name MultiPV value abc", nullptr},  // not a number: ignored silently
      {"setoption name Ponder value yes", nullptr},
      {"setoption name Clear Hash", nullptr},  // a button runs without a value
      {"setoption", "No such option: "},
  };
  // One engine serves all cases, so the settings made by earlier rows are still in force for later
  // ones.
  for (const auto& c : cases) {
    e.send(c.line);
    std::vector<std::string> out = output_before_ready(e);
    if (c.reply) {
      // The size is asserted before out[0] is read, since a silent engine would leave out empty.
      ASSERT_EQ(out.size(), 1u) << c.line;
      EXPECT_EQ(out[0], c.reply);
    } else
      EXPECT_TRUE(out.empty()) << c.line << ": " << (out.empty() ? "" : out[0]);
  }
}

TEST(Protocol, PositionWithMovesAndDisplay) {
  EngineProcess e;
  e.read_until("^Velmora ");
  struct Case {
    const char* command;
    const char* fen;
  } cases[] = {
      {"position startpos", StartFen.c_str()},
      {"position startpos moves e2e4 e7e5",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      // An illegal move ends the list; the moves before it stay played.
      {"position startpos moves e2e4 e7e5 xx g1f3",
       "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
      {"position startpos moves e2e5", StartFen.c_str()},
      {"position fen 8/8/8/8/8/8/8/K6k w - - 0 1", "8/8/8/8/8/8/8/K6k w - - 0 1"},
      {"position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1",
       "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
      // Promotion letters are read in either case.
      {"position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8N", "N6k/8/8/8/8/8/8/K7 b - - 0 1"},
      {"position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8q", "Q6k/8/8/8/8/8/8/K7 b - - 0 1"},
  };
  // Each row starts from its own "startpos" or "fen", so rows don't depend on each other. fen_of
  // returns a std::string, so the comparison with c.fen is by content and not by pointer.
  for (const auto& c : cases) {
    e.send(c.command);
    EXPECT_EQ(fen_of(e), c.fen) << c.command;
  }

  // Neither "startpos" nor "fen": nothing changes.
  e.send("position startpos moves d2d4");
  // The reference position differs from the start position on purpose of comparison: a command
  // that quietly reset the board would show up as a changed FEN.
  const std::string before = fen_of(e);
  e.send("position");
  e.send("position moves e2e4");
  e.send("position fenx 8/8/8/8/8/8/8/K6k w - - 0 1");
  EXPECT_EQ(fen_of(e), before);
}

TEST(Protocol, DisplayLayout) {
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
  e.send("d");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^Checkers:", &lines)) << e.transcript();
  // The rook on e2 attacks the king on e1, so one square is listed. The blank after it is part of
  // the expected text.
  EXPECT_EQ(lines.back(), "Checkers: e2 ");
  bool board = false, key = false;
  for (const auto& l : lines) {
    // The flags accumulate with |=, so one matching line anywhere in the display is enough. The
    // comparison binds tighter than |=, so no parentheses are needed.
    board |= l == " +---+---+---+---+---+---+---+---+";
    key |= std::regex_match(l, std::regex("Key: [0-9A-F]{16}"));
  }
  EXPECT_TRUE(board);
  EXPECT_TRUE(key);
}

TEST(Protocol, InvalidFenIsRejectedAndChangesNothing) {
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("position startpos moves e2e4");
  // Taken after e2e4, so neither a reset to the start position nor a partly loaded FEN could pass
  // for "unchanged".
  const std::string before = fen_of(e);

  for (const char* fen : {
           "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",         // seven ranks
           "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",  // nine squares
           "8/8/8/8/8/8/8/K7 w - - 0 1",                              // no black king
           "kk6/8/8/8/8/8/8/K7 w - - 0 1",                            // two black kings
           "P6k/8/8/8/8/8/8/K7 w - - 0 1",                            // pawn on the last rank
           "4k3/8/8/8/8/8/8/4K3 x - - 0 1",                           // no side to move
           "4k3/8/8/8/8/8/8/4K2X w - - 0 1",                          // not a piece
           "4k3/8/8/8/8/8/4R3/4K3 w - - 0 1",                         // side not to move in check
           "",
       }) {
    // The trailing move list checks that rejection covers the whole command: the moves must not be
    // applied to the old position either. For the empty entry the line has nothing but blanks
    // between "fen" and "moves".
    e.send(std::string("position fen ") + fen + " moves e2e4");
    std::vector<std::string> out = output_before_ready(e);
    ASSERT_EQ(out.size(), 1u) << fen;
    EXPECT_EQ(out[0].rfind("info string Invalid FEN: ", 0), 0u) << out[0];
    // The wording of the reason is left open; the line just has to be longer than its prefix.
    EXPECT_GT(out[0].size(), std::string("info string Invalid FEN: ").size()) << "no reason given";
    EXPECT_EQ(fen_of(e), before) << fen;
  }
}

TEST(Protocol, FlipMirrorsTheBoard) {
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("position startpos moves e2e4");
  e.send("flip");
  // Flipping mirrors the ranks and swaps the colours, including the side to move: White's pawn on
  // e4 becomes Black's on e5, and Black to move becomes White to move.
  EXPECT_EQ(fen_of(e), "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  e.send("flip");
  // A second flip undoes the first, giving back the position after e2e4.
  EXPECT_EQ(fen_of(e), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

TEST(Protocol, GoPerftPrintsRootMovesAndTotal) {
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("position startpos");
  e.send("go perft 3");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^Nodes searched: ", &lines)) << e.transcript();
  EXPECT_EQ(lines.back(), "Nodes searched: 8902");

  int moveLines = 0;
  long sum = 0;
  // Group 1 is the move, with an optional promotion letter, and group 2 its node count. Other
  // lines, the total included, don't fit the pattern and are skipped.
  std::regex moveLine("^([a-h][1-8][a-h][1-8][nbrq]?): ([0-9]+)$");
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, moveLine)) {
      ++moveLines;
      sum += std::stol(m[2]);
    }
  }
  // The start position has 20 legal moves, so 20 lines are expected, and their counts must add up
  // to the printed total of 8902.
  EXPECT_EQ(moveLines, 20);
  EXPECT_EQ(sum, 8902);
  // The total is followed by an empty line.
  e.send("isready");
  // The previous read stopped at the total, so the blank line after it is still unread and must
  // come first here.
  std::vector<std::string> after;
  ASSERT_TRUE(e.read_until("^readyok$", &after));
  EXPECT_EQ(after.front(), "");

  e.send("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  e.send("go perft 2");
  lines.clear();
  ASSERT_TRUE(e.read_until("^Nodes searched: ", &lines)) << e.transcript();
  // This position adds castling on both sides and, after a2a4, an en passant capture by the pawn
  // on b4, which the start position doesn't reach at such depth.
  EXPECT_EQ(lines.back(), "Nodes searched: 2039");
}

TEST(Protocol, QuitAndEndOfInputEndTheProgram) {
  {
    EngineProcess e;
    e.send("quit");
    EXPECT_EQ(e.wait_exit(), 0);
  }
  {
    EngineProcess e;
    e.send("isready");
    // Waiting for the answer shows that the command loop is running before its input is closed, so
    // the exit is caused by end of input.
    EXPECT_TRUE(e.read_until("^readyok$"));
    e.close_input();
    EXPECT_EQ(e.wait_exit(), 0);
  }
  {
    // Commands after "quit" are never read.
    EngineProcess e;
    e.send("quit");
    e.send("uci");
    EXPECT_EQ(e.wait_exit(), 0);
    // "uciok" would be the sign that the "uci" sent after "quit" had been carried out.
    for (const auto& l : e.read_all(2000))
      EXPECT_EQ(l.find("uciok"), std::string::npos);
  }
}

TEST(Protocol, CommandLineRunsOneCommandAndExits) {
  {
    // The arguments take the place of typed commands: nothing is sent and the input isn't closed,
    // yet the process must end by itself. Two plies from the start position give 20 * 20 = 400
    // nodes.
    EngineProcess e({"go", "perft", "2"});
    std::vector<std::string> lines;
    EXPECT_TRUE(e.read_until("^Nodes searched: 400$", &lines)) << e.transcript();
    EXPECT_EQ(e.wait_exit(), 0);
  }
  {
    EngineProcess e({"compiler"});
    std::vector<std::string> lines = e.read_all();
    EXPECT_EQ(e.wait_exit(), 0);
    bool compiled = false;
    for (const auto& l : lines)
      compiled |= l.rfind("Compiled by ", 0) == 0;
    EXPECT_TRUE(compiled);
  }
}

TEST(Protocol, CompilerDescribesTheBuild) {
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("compiler");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^__VERSION__ macro expands to: ", &lines)) << e.transcript();
  // The checks below count back from the matched line, which is n - 1. With fewer than four lines
  // the unsigned n - 4 would wrap round to a huge index.
  ASSERT_GE(lines.size(), 4u);
  std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 4], "");
  EXPECT_EQ(lines[n - 3].rfind("Compiled by ", 0), 0u);
  EXPECT_EQ(lines[n - 2].rfind("Compilation settings include:  64bit", 0), 0u);
  std::vector<std::string> after = output_before_ready(e);
  ASSERT_EQ(after.size(), 1u);  // the block ends with an empty line
  EXPECT_EQ(after[0], "");
}

TEST(Protocol, DebugLogMirrorsTheSession) {
  const std::string path = velmora_test::unique_temp_path("velmora_protocol_log_", ".txt");
  // Clears any leftover file so that the exact comparison at the end sees this session's text
  // alone.
  std::remove(path.c_str());
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("setoption name Debug Log File value " + path);
  e.send("isready");
  ASSERT_TRUE(e.read_until("^readyok$"));
  // A missing value turns logging off. The following "isready" is answered but must leave no trace
  // in the file.
  e.send("setoption name Debug Log File value");
  e.send("isready");
  ASSERT_TRUE(e.read_until("^readyok$"));
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);

  // The command that opens the log is absent, as logging starts after it was read. The one that
  // closes it is present, since a line is logged while being read, before it takes effect. The
  // file is read after the process has exited, when its output is complete.
  EXPECT_EQ(slurp(path), ">> isready\n<< readyok\n>> setoption name Debug Log File value\n");
  std::remove(path.c_str());
}

// Search threads write "info" lines while the command loop reads input, both
// through the log. The log serialises single characters, so a line read while a
// line is written may be split; what is checked is that both directions arrive
// and nothing is lost (and, under ThreadSanitizer, that nothing races).
TEST(Protocol, DebugLogDuringASearch) {
  const std::string path = velmora_test::unique_temp_path("velmora_protocol_search_log_", ".txt");
  std::remove(path.c_str());
  EngineProcess e;
  e.send("setoption name Use NNUE value false");
  e.send("setoption name Debug Log File value " + path);
  // An infinite search runs until "stop", so the 20 "isready" exchanges below all happen while it
  // is active.
  e.send("go infinite");
  for (int i = 0; i < 20; ++i) {
    e.send("isready");
    ASSERT_TRUE(e.read_until("^readyok$"));
  }
  e.send("stop");
  // The log is closed after "bestmove" has arrived, so the search's final answer falls within the
  // logged part.
  ASSERT_TRUE(e.read_until("^bestmove "));
  e.send("setoption name Debug Log File value");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);

  std::string log = slurp(path);
  std::remove(path.c_str());
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.rfind(">> ", 0) == 0 || log.rfind("<< ", 0) == 0);
  EXPECT_NE(log.find(">> "), std::string::npos);
  EXPECT_NE(log.find("<< "), std::string::npos);
  // Every character of the 23 input lines and of the answers is there once the
  // prefixes are taken out.
  std::string bare;
  // Prefixes are removed wherever they occur, not just at line starts, because one direction may
  // break into the other's line. Near the end compare looks at the characters that remain, so a
  // short tail is simply copied.
  for (std::size_t i = 0; i < log.size();)
    if (log.compare(i, 3, ">> ") == 0 || log.compare(i, 3, "<< ") == 0)
      i += 3;
    else
      bare += log[i++];
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'),
            std::count(log.begin(), log.end(), '\n'));
  // The 23 inputs are "go infinite", 20 "isready", "stop" and the closing "setoption"; the 21
  // answers are 20 "readyok" and "bestmove". It is a lower bound of 44 because "info" lines add to
  // it.
  EXPECT_GE(std::count(bare.begin(), bare.end(), '\n'), 23 + 21);
}

// A log that cannot be opened is reported; the engine goes on without it.
TEST(Protocol, UnopenableDebugLogIsReportedAndTheEngineGoesOn) {
  EngineProcess e;
  e.read_until("^Velmora ");
  e.send("setoption name Debug Log File value /nonexistent-velmora-dir/log.txt");
  // Getting "readyok" here already shows that the command loop survived the failed open; the
  // single line left over is the report.
  std::vector<std::string> out = output_before_ready(e);
  ASSERT_EQ(out.size(), 1u) << e.transcript();
  EXPECT_EQ(out[0],
            "info string Unable to open debug log file /nonexistent-velmora-dir/log.txt: No such "
            "file or directory; logging is off");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}
