// The programs' command-line table: what the parser accepts and refuses, and the
// usage text and README table made from the same rows.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Torvane::Cli::CommandLine;

namespace {

// Checks the command-line table from both sides: parsing argument lists against rows of flag,
// value shape, default and help text, and printing those rows as usage text and a Markdown table.
// One small table, built afresh on each call, serves the plain parsing and printing tests, while
// the word-taking and repeatable options have a table of their own. A parse reports through its
// return value and an error string, and the accessors are read after a parse that succeeded.
CommandLine example() {
  return CommandLine("prog --out DIR [OPTION VALUE]... FILE...", "Does a thing.\n",
                     {{"--out", "DIR", "required", "where it goes"},
                      {"--mode", "a|b", "a", "how; *not* both"},
                      {"--quiet", "", "off", "no progress lines"}});
}

TEST(CommandLineTable, ReadsValuesSwitchesAndFilesAndNamesTheFirstProblem) {
  const struct {
    std::vector<std::string> args;
    // Passed as the third argument of parse: x.txt is accepted with it and refused without it. It
    // does not cover words with a leading dash, so -v stays an unknown argument either way.
    bool files;
    const char* error;  // "" when the line is read
  } cases[] = {
      {{"--out", "d", "--mode", "b", "--quiet"}, false, ""},
      {{"--out", "d", "x.txt", "y.txt"}, true, ""},
      {{"--out", "d", "x.txt"}, false, "unknown argument x.txt"},
      {{"--out", "d", "--bogus", "1"}, true, "unknown argument --bogus"},
      {{"--out", "d", "-v"}, true, "unknown argument -v"},
      {{"--out"}, false, "--out needs a value"},
      {{"--out", "d", "--out", "e"}, false, "--out given twice"},
      {{"--out", "--mode"}, false, ""},  // a value may look like a flag
  };
  for (const auto& c : cases) {
    CommandLine line = example();
    std::string error;
    // An empty expected error stands for success, so one column gives both the return value and
    // the message.
    EXPECT_EQ(line.parse(c.args, error, c.files), std::string(c.error).empty()) << c.error;
    EXPECT_EQ(error, c.error);
  }
  CommandLine line = example();
  std::string error;
  // Files may stand before, between and after the options; they are collected in the order given.
  ASSERT_TRUE(line.parse({"x.txt", "--out", "d", "--quiet", "y.txt"}, error, true));
  EXPECT_EQ(line.value("--out"), "d");
  EXPECT_TRUE(line.given("--quiet"));
  EXPECT_FALSE(line.given("--mode"));
  // An option that was not given reads as empty, not as the default "a" of its row, so a caller
  // has to apply the default itself.
  EXPECT_EQ(line.value("--mode"), "");
  EXPECT_EQ(line.positional(), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_FALSE(line.help());

  CommandLine asked = example();
  // Asking for help wins over what follows it: --bogus alone would fail the parse, but here it
  // comes after -h.
  EXPECT_TRUE(asked.parse({"--out", "d", "-h", "--bogus"}, error));
  EXPECT_TRUE(asked.help());
}

// Options that take KEY=VALUE words (up to the next "--" word) and options that
// may be given again keep every occurrence, in the order given.
TEST(CommandLineTable, WordOptionsAndRepeatsKeepTheirOrder) {
  // The first trailing flag of a row lets it take a list of words, the second lets it be repeated.
  // --tc has only the second and --sprt only the first, so the two are tested apart.
  auto table = [] {
    return CommandLine("prog [OPTION]...", "",
                       {{"--engine", "KEY=VALUE...", "required", "one engine", true, true},
                        {"--tc", "TC", "none", "both engines", false, true},
                        {"--sprt", "KEY=VALUE...", "off", "a test", true},
                        {"--games", "N", "2", "games"}});
  };
  CommandLine line = table();
  std::string error;
  ASSERT_TRUE(line.parse({"--engine", "cmd=a b", "name=x", "--tc", "1", "--sprt", "--engine",
                          "cmd=c=d", "--tc", "2", "--games", "-1"},
                         error))
      << error;
  // --sprt keeps an empty word list because --engine follows at once. "cmd=c=d" stays one word
  // despite its second "=", and "-1" is taken as the value of --games.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"--engine", {"cmd=a b", "name=x"}}, {"--tc", {"1"}}, {"--sprt", {}},
      {"--engine", {"cmd=c=d"}},           {"--tc", {"2"}}, {"--games", {"-1"}}};
  ASSERT_EQ(line.occurrences().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(line.occurrences()[i].name, expected[i].first) << i;
    EXPECT_EQ(line.occurrences()[i].words, expected[i].second) << i;
  }
  // A repeated option gives its last value here, and a word option gives none: its words are read
  // through occurrences().
  EXPECT_EQ(line.value("--tc"), "2");
  EXPECT_EQ(line.value("--engine"), "");
  EXPECT_TRUE(line.given("--sprt"));

  // A word needs a non-empty key before its "=". A single dash does not end the list: "-x=1"
  // passes as a word and the error names the "x" after it.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--engine", "cmd=a", "word"}, "--engine takes KEY=VALUE words, not word"},
      {{"--engine", "=a"}, "--engine takes KEY=VALUE words, not =a"},
      {{"--engine", "-x=1", "x"}, "--engine takes KEY=VALUE words, not x"},
      {{"--sprt", "--sprt"}, "--sprt given twice"},
      {{"--games", "1", "--games", "2"}, "--games given twice"},
  };
  for (const auto& c : bad) {
    CommandLine l = table();
    EXPECT_FALSE(l.parse(c.args, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  // Both spellings end a word list, so -h is not refused as a word without "=".
  for (const char* help : {"--help", "-h"}) {
    CommandLine asked = table();
    EXPECT_TRUE(asked.parse({"--engine", "cmd=a", help}, error)) << help;
    EXPECT_TRUE(asked.help()) << help;
  }
}

TEST(CommandLineTable, UsageAndMarkdownCarryEveryRow) {
  const CommandLine line = example();
  EXPECT_EQ(line.usage(),
            "usage: prog --out DIR [OPTION VALUE]... FILE...\n"
            "Does a thing.\n"
            "Options, with their defaults in brackets:\n"
            "  --out DIR               where it goes [required]\n"
            "  --mode a|b              how; *not* both [a]\n"
            "  --quiet                 no progress lines [off]\n");
  // A flag too wide for the column has its help on the next line.
  EXPECT_EQ(
      CommandLine("p", "", {{"--adjudicate", "resign=CP:N draw=M:CP:N", "off", "end early", true}})
          .usage(),
      "usage: p\nOptions, with their defaults in brackets:\n"
      "  --adjudicate resign=CP:N draw=M:CP:N\n"
      "                          end early [off]\n");
  // A bare "|" would end the table cell even inside backticks, and bare asterisks would turn into
  // emphasis, so both are escaped.
  EXPECT_EQ(line.markdown(),
            "| option | default | meaning |\n|---|---|---|\n"
            "| `--out DIR` | required | where it goes |\n"
            "| `--mode a\\|b` | a | how; \\*not\\* both |\n"
            "| `--quiet` | off | no progress lines |\n");
}

}  // namespace
