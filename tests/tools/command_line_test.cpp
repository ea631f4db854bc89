// The command line: the example from the README, per-engine settings over
// --each, and the mistakes that must be refused with a reason.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "command_line.h"
#include "process.h"

using namespace Torvane::Match;

namespace {

// Puts a program name at index 0, because parse_command_line takes the count and array that main
// would get, and the tests list just the words after it. The vector is taken by value, so the
// insertion leaves the caller's list alone. No null pointer is added at the end, so the count is
// what bounds the array.
bool parse(std::vector<const char*> args, MatchConfig& c, std::string& error) {
  args.insert(args.begin(), "velmora-match");
  return parse_command_line(int(args.size()), args.data(), c, error);
}

}  // namespace

TEST(CommandLine, TheUsualMatch) {
  MatchConfig c;
  std::string error;
  // As the shell hands it over: option."Use NNUE"=false arrives as option.Use NNUE=false.
  ASSERT_TRUE(parse({"--engine", "cmd=./build/release/velmora", "name=nnue", "--engine",
                     "cmd=./build/release/velmora", "name=classical", "option.Use NNUE=false", "--each",
                     "tc=10+0.1", "option.Hash=16", "option.Threads=1", "--openings", "o.epd", "--games", "1000",
                     "--concurrency", "12", "--pgn", "/tmp/m.pgn", "--sprt", "elo0=0", "elo1=5", "alpha=0.05",
                     "beta=0.1", "--seed", "42", "--adjudicate", "resign=1000:5", "draw=40:10:8"},
                    c, error))
      << error;
  EXPECT_EQ(c.engines[0].name, "nnue");
  EXPECT_EQ(c.engines[1].argv, std::vector<std::string>{"./build/release/velmora"});
  // The order is part of the check, since whole vectors are compared: the shared --each options
  // come first and the engine's own follow, although its own stand earlier on the command line.
  // The name may hold a space, as in "Use NNUE".
  const std::vector<std::pair<std::string, std::string>> second = {
      {"Hash", "16"}, {"Threads", "1"}, {"Use NNUE", "false"}};
  EXPECT_EQ(c.engines[1].options, second);
  EXPECT_EQ(c.engines[0].options.size(), 2u);
  // Time controls are written in seconds and kept in milliseconds: tc=10+0.1 gives a base of 10 *
  // 1000 = 10000 and an increment of 0.1 * 1000 = 100.
  EXPECT_EQ(c.engines[0].tc.baseMs, 10000);
  EXPECT_EQ(c.engines[1].tc.incMs, 100);
  EXPECT_EQ(c.games, 1000);
  EXPECT_EQ(c.concurrency, 12);
  // No word above asks for shuffling by name; it follows from the other options. The defaults
  // checked in LaterOptionsWin, with neither --openings nor --seed given, have it off.
  EXPECT_TRUE(c.shuffle);
  EXPECT_EQ(c.seed, 42u);
  EXPECT_TRUE(c.sprt.enabled);
  EXPECT_DOUBLE_EQ(c.sprt.beta, 0.1);
  EXPECT_EQ(c.game.adjudication.resignScore, 1000);
  // The last field of draw=40:10:8, as resignScore is the first field of resign=1000:5.
  EXPECT_EQ(c.game.adjudication.drawMoves, 8);
}

TEST(CommandLine, EngineSettingsOverrideEach) {
  MatchConfig c;
  std::string error;
  ASSERT_TRUE(parse({"--engine", "cmd=eng --uci 'a b'", "option.Hash=64", "tc=5+0.05", "--engine", "cmd=/x/other",
                     "--each", "option.Hash=16", "tc=1+0.01", "--nodes", "5000"},
                    c, error))
      << error;
  EXPECT_EQ(c.engines[0].argv, (std::vector<std::string>{"eng", "--uci", "a b"}));
  EXPECT_EQ(c.engines[0].name, "eng");    // default name: the program's file name
  EXPECT_EQ(c.engines[1].name, "other");
  // Looking at entry 0 shows that the engine's value replaces the shared one. Were 64 merely added
  // after the shared 16, this entry would still read 16.
  EXPECT_EQ(c.engines[0].options[0].second, "64");
  EXPECT_EQ(c.engines[1].options[0].second, "16");
  EXPECT_EQ(c.engines[0].tc.baseMs, 5000);
  EXPECT_EQ(c.engines[1].tc.baseMs, 1000);
  EXPECT_EQ(c.engines[1].nodes, 5000);
}

TEST(CommandLine, MistakesAreRefusedWithAReason) {
  // Rows about something other than the time limit or the engine list still give two named
  // commands and a --tc, so that the intended mistake is the one left to find. The loop checks
  // only that some reason is given, so a new row with a second mistake could pass for the wrong
  // cause.
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"--engine", "cmd=a", "tc=1"},                                              // one engine
      {"--engine", "cmd=a", "--engine", "cmd=b", "--engine", "cmd=c", "--tc", "1"},
      {"--engine", "name=a", "--engine", "cmd=b", "--tc", "1"},                    // no command
      {"--engine", "cmd=a", "--engine", "cmd=b"},                                  // no limit
      {"--engine", "cmd=e", "--engine", "cmd=e", "--tc", "1"},                     // same names
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "fast"},
      {"--engine", "cmd=a", "colour=red", "--engine", "cmd=b", "--tc", "1"},
      {"--engine", "cmd=a", "justaword", "--engine", "cmd=b", "--tc", "1"},
      {"--engine", "cmd='a", "--engine", "cmd=b", "--tc", "1"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--games", "0"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--games"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--concurrency", "x"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--resume"},         // no --pgn
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--sprt", "elo0=5", "elo1=0"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--sprt", "gamma=1"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--adjudicate", "resign=1"},
      {"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1", "--bogus"},
  };
  for (const auto& args : bad) {
    std::string text;
    for (const char* a : args) text += std::string(a) + " ";
    SCOPED_TRACE(text);
    // Config and error are new for each row; a message left from the row before would satisfy the
    // check for a non-empty error.
    MatchConfig c;
    std::string error;
    EXPECT_FALSE(parse(args, c, error));
    EXPECT_FALSE(error.empty());
  }
}

// The later of two options wins, and --tc and the like take their place among
// the --each words, as scripts that append to a base command line expect.
TEST(CommandLine, LaterOptionsWin) {
  MatchConfig c;
  std::string error;
  ASSERT_TRUE(
      parse({"--engine", "cmd=a",   "--engine", "cmd=b",   "nodes=7", "--each", "nodes=1",
             "--nodes",  "2",       "--each",   "nodes=3", "--depth", "4",      "--games",
             "8",        "--games", "10",       "--sprt",  "elo1=10", "--sprt", "alpha=0.1"},
            c, error))
      << error;
  // The shared node count goes 1, 2, 3 as --each, --nodes and --each follow one another, and
  // engine a gets the last. Engine b keeps its own 7, though all three shared values come later.
  EXPECT_EQ(c.engines[0].nodes, 3);
  EXPECT_EQ(c.engines[1].nodes, 7);
  EXPECT_EQ(c.engines[0].depth, 4);
  EXPECT_EQ(c.games, 10);
  // A second --sprt adds to the first instead of starting over: elo1=10 survives the group that
  // sets only alpha, and beta, named in neither, stays at 0.05.
  EXPECT_DOUBLE_EQ(c.sprt.elo1, 10);
  EXPECT_DOUBLE_EQ(c.sprt.alpha, 0.1);
  EXPECT_DOUBLE_EQ(c.sprt.beta, 0.05);

  // Nothing given: the defaults the table shows.
  ASSERT_TRUE(parse({"--engine", "cmd=a", "--engine", "cmd=b", "--tc", "1"}, c, error)) << error;
  // c still held 10 games and an enabled SPRT from the parse above, so these checks also require
  // the parser to reset the config it is handed.
  EXPECT_EQ(c.games, 2);
  EXPECT_EQ(c.concurrency, 1);
  EXPECT_TRUE(c.paired);
  EXPECT_FALSE(c.shuffle);
  EXPECT_FALSE(c.sprt.enabled);
  EXPECT_EQ(c.reportEvery, 10);
  EXPECT_EQ(c.startTimeoutMs, 10000);
  EXPECT_EQ(c.game.hangMs, 10000);
  EXPECT_DOUBLE_EQ(c.game.marginMs, 10);
  EXPECT_EQ(c.event, "velmora-match");

  // Help is reported as a failed parse with the fixed text "help", which a caller can tell from a
  // mistake. It takes precedence over the complaint about having just one engine.
  EXPECT_FALSE(parse({"--engine", "cmd=a", "--help"}, c, error));
  EXPECT_EQ(error, "help");
}

// One table gives the parser its flags and writes the usage text and the
// README's table, so none of them can leave an option out or show another default.
TEST(CommandLine, TheParserUsageAndReadmeShareOneTable) {
  const Torvane::Cli::CommandLine line = match_command_line();
  EXPECT_EQ(usage_text(), line.usage());
  for (const Torvane::Cli::Option& o : line.options()) {
    EXPECT_NE(usage_text().find("  " + o.name + (o.value.empty() ? "" : " " + o.value)),
              std::string::npos)
        << o.name;
    // Options that take a group of words, and flags without a value, are passed over because the
    // message below concerns a single missing value.
    if (o.words || o.value.empty()) continue;
    MatchConfig c;
    std::string error;
    // The option comes last, so nothing can serve as its value. No time limit is given either, so
    // the exact message also requires the missing value to be reported before the missing limit.
    EXPECT_FALSE(parse({"--engine", "cmd=a", "--engine", "cmd=b", o.name.c_str()}, c, error))
        << o.name;
    EXPECT_EQ(error, o.name + " needs a value") << o.name;
  }
  // The match tool's reference, wherever the documentation keeps it.
  bool found = false;
  for (const char* doc : {"/README.md", "/tools/match/README.md"}) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + doc);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One document holding the whole table verbatim is enough. A file that cannot be opened reads
    // as empty text and does not fail the test by itself.
    found = found || text.find(line.markdown()) != std::string::npos;
  }
  EXPECT_TRUE(found) << "the documentation's table of the match tool's options should read:\n"
                     << line.markdown();
}

TEST(CommandLine, CommandsSplitAsAShellWould) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  } cases[] = {
      {"./velmora", {"./velmora"}},
      {"  engine   --threads 2 ", {"engine", "--threads", "2"}},
      {"'/opt/my engine/bin' x", {"/opt/my engine/bin", "x"}},
      {"e \"a \\\"quoted\\\" word\" b", {"e", "a \"quoted\" word", "b"}},
      {"e a\\ b 'it''s'", {"e", "a b", "its"}},
      {"e \"\\n\"", {"e", "\\n"}},  // inside "...", only \" \\ \$ \` are escapes
  };
  // Adjacent quoted pieces join into one word, so 'it''s' becomes its, and a backslash before a
  // space keeps a b together.
  for (const auto& c : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_TRUE(split_command(c.command, words, error)) << c.command;
    EXPECT_EQ(words, c.words) << c.command;
  }
  // The first two contain no word at all; the others end inside an open quote or on a backslash
  // with nothing after it to escape.
  for (const char* bad : {"", "   ", "e 'open", "e \"open", "e trailing\\"}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(split_command(bad, words, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}
