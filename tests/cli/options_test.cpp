// The programs' command-line table: what the parser accepts and refuses, and the
// usage text and README table made from the same rows.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Torvane::Cli::CommandLine;

namespace {

CommandLine example() {
  return CommandLine("prog --out DIR [OPTION VALUE]... FILE...", "Does a thing.\n",
                     {{"--out", "DIR", "required", "where it goes"},
                      {"--mode", "a|b", "a", "how; *not* both"},
                      {"--quiet", "", "off", "no progress lines"}});
}

TEST(CommandLineTable, ReadsValuesSwitchesAndFilesAndNamesTheFirstProblem) {
  const struct {
    std::vector<std::string> args;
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
    EXPECT_EQ(line.parse(c.args, error, c.files), std::string(c.error).empty()) << c.error;
    EXPECT_EQ(error, c.error);
  }
  CommandLine line = example();
  std::string error;
  ASSERT_TRUE(line.parse({"x.txt", "--out", "d", "--quiet", "y.txt"}, error, true));
  EXPECT_EQ(line.value("--out"), "d");
  EXPECT_TRUE(line.given("--quiet"));
  EXPECT_FALSE(line.given("--mode"));
  EXPECT_EQ(line.value("--mode"), "");
  EXPECT_EQ(line.positional(), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_FALSE(line.help());

  CommandLine asked = example();
  EXPECT_TRUE(asked.parse({"--out", "d", "-h", "--bogus"}, error));
  EXPECT_TRUE(asked.help());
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
  EXPECT_EQ(line.markdown(),
            "| option | default | meaning |\n|---|---|---|\n"
            "| `--out DIR` | required | where it goes |\n"
            "| `--mode a\\|b` | a | how; \\*not\\* both |\n"
            "| `--quiet` | off | no progress lines |\n");
}

}  // namespace
