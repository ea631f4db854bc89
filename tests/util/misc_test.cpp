/*
 * Checks the engine's identity strings, clock, stream logger and command-line directories against
 * expected text. The logger tests put string streams behind std::cin and std::cout, start the log
 * on top of them, then compare what passed through with what the log file holds. Logger,
 * CommandLine, the standard streams and the current directory are all process-wide state, so a
 * test that swaps a stream buffer or changes directory puts it back before it ends.
 */
#include "util/misc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace Torvane;

namespace {

// Gives the whole content, line ends included. A file that cannot be opened gives an empty string,
// so a log that was never written fails the comparison with its expected text.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The process id keeps test processes running side by side apart. Within one process the same stem
// gives the same path, so each test needs stems of its own.
std::string temp_path(const char* stem) {
  return ::testing::TempDir() + stem + std::to_string(::getpid());
}

}  // namespace

// The inputs have the layout of __DATE__, which pads a one-digit day with a space: "Jan  5 2022"
// must give "050122", with the padding turned into a zero.
TEST(EngineInfo, DateStampIsDayMonthTwoDigitYear) {
  struct Case {
    const char* date;
    const char* stamp;
  } cases[] = {
      {"Jan  5 2022", "050122"}, {"Dec 31 1999", "311299"}, {"Feb 29 2024", "290224"},
      {"Oct 10 2030", "101030"}, {"Sep  1 2001", "010901"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_stamp(c.date), c.stamp) << c.date;
}

TEST(EngineInfo, NameLineAndUciForm) {
  const std::string plain = engine_info(false);
  const std::string uci = engine_info(true);
  const std::string stamp = date_stamp(__DATE__);

  // rfind with start 0 can match only at the very beginning, so a result of 0 means "starts with",
  // here and below.
  EXPECT_EQ(plain.rfind("Velmora " + stamp + " by ", 0), 0u) << plain;
  EXPECT_EQ(plain.find('\n'), std::string::npos);

  EXPECT_EQ(uci.rfind("Velmora " + stamp + "\nid author ", 0), 0u) << uci;
  // Same credit text in both forms.
  EXPECT_EQ(plain.substr(plain.find(" by ") + 4), uci.substr(uci.find("id author ") + 10));
}

TEST(CompilerInfo, ThreeLinesBetweenBlankLines) {
  const std::string s = compiler_info();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');

  // Dropping the leading blank line leaves three lines. The last '\n' ends the third line and
  // opens no fourth, so one more getline must fail.
  std::istringstream lines(s.substr(1));
  std::string l1, l2, l3, rest;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  EXPECT_FALSE(std::getline(lines, rest));

  EXPECT_EQ(l1.rfind("Compiled by ", 0), 0u) << l1;
  EXPECT_NE(l1.find(" on "), std::string::npos) << l1;
  EXPECT_EQ(l2.rfind("Compilation settings include:  64bit", 0), 0u) << l2;
  EXPECT_EQ(l3.rfind("__VERSION__ macro expands to: ", 0), 0u) << l3;
#if defined(__POPCNT__)
  // Expected only when this file is itself compiled with POPCNT enabled; otherwise nothing is
  // asked of the settings line about it.
  EXPECT_NE(l2.find(" POPCNT"), std::string::npos);
#endif
#if defined(__VERSION__)
  EXPECT_NE(l3.find(__VERSION__), std::string::npos);
#endif
}

TEST(Now, IsMonotonicMilliseconds) {
  TimePoint a = now();
  TimePoint b = now();
  // Two calls can fall in the same millisecond, so equal times must pass.
  EXPECT_GE(b, a);
  EXPECT_GT(a, 0);
}

// The log mirrors input with ">> " and output with "<< ", a prefix only at the
// start of a line, in the order the characters passed.
TEST(Logger, MirrorsInputAndOutputWithPrefixes) {
  const std::string path = temp_path("velmora_log_");
  std::istringstream input("uci\nisready\n");
  std::ostringstream output;
  // The old buffers are kept because the string streams are locals: std::cin and std::cout would
  // point at destroyed buffers if they were not put back before the test returns.
  std::streambuf* oldIn = std::cin.rdbuf(input.rdbuf());
  std::streambuf* oldOut = std::cout.rdbuf(output.rdbuf());

  // Started after the swap, so that the logger sits on top of the string buffers and stopping it
  // has to bring exactly those back.
  Logger::start(path);
  std::string line;
  std::getline(std::cin, line);
  EXPECT_EQ(line, "uci");
  std::cout << "id name x\nuciok" << std::endl;
  std::getline(std::cin, line);
  EXPECT_EQ(line, "isready");
  std::cout << "readyok" << std::endl;
  Logger::start("");

  // Logging stopped: the streams have their own buffers again.
  EXPECT_EQ(std::cin.rdbuf(), input.rdbuf());
  EXPECT_EQ(std::cout.rdbuf(), output.rdbuf());
  std::cout << "after" << std::endl;

  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);

  // The real output carries no prefixes, and "after", written once logging stopped, is missing
  // from the log.
  EXPECT_EQ(output.str(), "id name x\nuciok\nreadyok\nafter\n");
  EXPECT_EQ(read_file(path), ">> uci\n<< id name x\n<< uciok\n>> isready\n<< readyok\n");
  std::remove(path.c_str());
}

// Input and output share the remembered last character: a prefix is written
// only where a line starts, whichever direction the next character goes.
TEST(Logger, PrefixOnlyAtLineStartsAcrossDirections) {
  const std::string path = temp_path("velmora_log_partial_");
  std::istringstream input("go\nrest");
  std::ostringstream output;
  std::streambuf* oldIn = std::cin.rdbuf(input.rdbuf());
  std::streambuf* oldOut = std::cout.rdbuf(output.rdbuf());

  Logger::start(path);
  std::cout << "abc" << std::flush;  // no line end yet
  std::string line;
  std::getline(std::cin, line);     // "go\n" continues the open line
  std::cout << "x\n" << std::flush;
  std::getline(std::cin, line);     // "rest" then end of input, which is not logged
  EXPECT_EQ(line, "rest");
  EXPECT_TRUE(std::cin.eof());
  Logger::start("");
  // Reading up to the end set eofbit on the shared std::cin, a state later tests must not inherit.
  std::cin.clear();

  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);
  // "go" follows "abc" without a prefix because the last logged character was not a line end; its
  // own '\n' then makes "x" start with "<< ".
  EXPECT_EQ(read_file(path), "<< abcgo\n<< x\n>> rest");
  std::remove(path.c_str());
}

// The second file is filled beforehand to show that starting a log truncates it. Logging moves
// from one file to the other without a stop between; each file must hold its own line only, and
// the output must show each line once.
TEST(Logger, SwitchingFilesTruncatesAndMovesOn) {
  const std::string a = temp_path("velmora_log_a_"), b = temp_path("velmora_log_b_");
  {
    std::ofstream old(b);
    old << "stale content\n";
  }
  std::ostringstream output;
  std::streambuf* oldOut = std::cout.rdbuf(output.rdbuf());

  Logger::start(a);
  std::cout << "one" << std::endl;
  Logger::start(b);
  std::cout << "two" << std::endl;
  Logger::start("");

  std::cout.rdbuf(oldOut);
  EXPECT_EQ(output.str(), "one\ntwo\n");
  EXPECT_EQ(read_file(a), "<< one\n");
  EXPECT_EQ(read_file(b), "<< two\n");
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// A file that cannot be opened (or a pipe nobody reads, which would block the
// open) comes back as the reason, prints nothing and leaves logging off.
TEST(Logger, UnopenableFileIsReportedAndLoggingStaysOff) {
  const std::string fifo = temp_path("velmora_log_fifo_");
  // mkfifo fails on a path that already exists, so a leftover from an earlier run with the same
  // process id goes first.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case { std::string path, reason; } cases[] = {
      {"/nonexistent-velmora-dir/sub/log.txt", "No such file or directory"},
      {fifo, "a pipe without a reader"},
      {"/", "Is a directory"},
  };
  for (const auto& c : cases) {
    std::ostringstream output;
    std::streambuf* oldOut = std::cout.rdbuf(output.rdbuf());
    EXPECT_EQ(Logger::start(c.path), c.reason);
    EXPECT_EQ(std::cout.rdbuf(), output.rdbuf()) << c.path;
    std::cout << "after" << std::endl;
    std::cout.rdbuf(oldOut);
    // Only the test's own line may appear: the reason is returned by start, not printed.
    EXPECT_EQ(output.str(), "after\n");
  }
  std::remove(fifo.c_str());
}

// The directory is the argument up to and including its last separator, '/' or '\\'. A bare name
// or "./" gives the working directory plus "/", while "build/release/" stays relative.
TEST(CommandLine, BinaryAndWorkingDirectories) {
  char cwdBuf[4096];
  ASSERT_NE(getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  const std::string cwd = cwdBuf;

  struct Case {
    const char* arg;  // nullptr: no program argument at all
    std::string argv0, binaryDirectory;
  } cases[] = {
      {"./engine", "./engine", cwd + "/"},
      {"engine", "engine", cwd + "/"},
      {"/usr/local/bin/velmora", "/usr/local/bin/velmora", "/usr/local/bin/"},
      {"build/release/velmora", "build/release/velmora", "build/release/"},
      {"C:\\games\\velmora.exe", "C:\\games\\velmora.exe", "C:\\games\\"},
      {nullptr, "", cwd + "/"},
  };
  for (const auto& c : cases) {
    char* argv[] = {const_cast<char*>(c.arg), nullptr};
    CommandLine::init(c.arg ? 1 : 0, argv);
    EXPECT_EQ(CommandLine::argv0, c.argv0);
    EXPECT_EQ(CommandLine::workingDirectory, cwd);
    EXPECT_EQ(CommandLine::binaryDirectory, c.binaryDirectory) << (c.arg ? c.arg : "(none)");
  }
  // The array is null here, so init has to go by the count before it reads any element.
  CommandLine::init(0, nullptr);
  EXPECT_EQ(CommandLine::argv0, "");
}

// A working directory that no longer exists cannot be read: the directory stays
// relative ("./") instead of collapsing to the root "/".
TEST(CommandLine, UnreadableWorkingDirectoryKeepsDotSlash) {
  char cwdBuf[4096];
  ASSERT_NE(getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  std::string gone = temp_path("velmora_gone_");
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // The process stays inside the removed directory, which is what makes its path unreadable.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);

  char arg[] = "./engine";
  char* argv[] = {arg, nullptr};
  CommandLine::init(1, argv);
  std::string wd = CommandLine::workingDirectory, bd = CommandLine::binaryDirectory;

  // Later tests share the current directory, so it is restored before the results are compared.
  ASSERT_EQ(::chdir(cwdBuf), 0);
  EXPECT_EQ(wd, "");
  EXPECT_EQ(bd, "./");
}
