// Feeds arbitrary command lines to the command loop, as a careless or hostile
// GUI would: "position" with FENs and moves, "setoption", "go" with any limits
// (the search runs on real search threads while the following lines are read),
// "stop", "ponderhit", "ucinewgame", "d", "flip" and whatever else a line holds.
// Every input ends with "quit", after which the search threads must be idle
// within a second, as the process must have exited within a second of "quit".
// Commands that read or write files, run the benchmark or swap the evaluation
// are left out, so that every input is quick.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/parse.h"

using namespace Torvane;

namespace {

// Discards everything written to it.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

bool same_name(const std::string& a, const char* b) {
  UCI::CaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

// Options whose handlers stay in memory and quick: no files, no network, and a
// small pool and table so that rebuilding them costs little.
bool harmless_option(const std::string& line) {
  std::istringstream is(line);
  std::string word, name;
  is >> word >> word;  // "setoption", "name"
  while (is >> word && word != "value")
    name += (name.empty() ? "" : " ") + word;
  if (!Options.count(name))
    return true;  // answered with "No such option: "
  for (const char* file : {"Debug Log File", "EvalFile", "Use NNUE", "SyzygyPath"})
    if (same_name(name, file))
      return false;
  std::string value;
  is >> value;
  double v = 0;
  if (same_name(name, "Threads"))
    return !parse_leading_number(value, v) || v <= 3;
  if (same_name(name, "Hash"))
    return !parse_leading_number(value, v) || v <= 4;
  return true;
}

bool allowed(const std::string& line) {
  std::istringstream is(line);
  std::string cmd;
  is >> cmd;
  if (cmd == "bench" || cmd == "export_net")
    return false;
  if (cmd == "setoption")
    return harmless_option(line);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuf sink;
  std::cout.rdbuf(&sink);
  UCI::init(Options);
  PSQT::init();
  Bitboards::init();
  Position::init();
  Bitbases::init();
  Endgames::init();
  Options["Use NNUE"] = "false";  // the classical evaluation needs no file
  Options["Hash"] = "1";
  Threads.set(2);
  Search::clear();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from the same settings (the pool size may differ).
  Threads.wait_until_idle();
  for (const char* o : {"UCI_Chess960 false", "MultiPV 1", "Clean Search false", "Ponder false",
                        "nodestime 0", "Move Overhead 10", "Hash 1"}) {
    const std::string s = o, name = s.substr(0, s.rfind(' ')), value = s.substr(s.rfind(' ') + 1);
    if (std::string(Options[name]) != value)
      Options[name] = value;
  }

  {
    UCI::CommandLoop loop;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
      if (allowed(line) && !loop.execute(line))
        break;

    // What the program does at "quit" (or the end of input): stop the search,
    // then wait for it as the shutdown does.
    const auto quit = std::chrono::steady_clock::now();
    loop.execute("quit");
    Threads.wait_until_idle();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - quit)
                        .count();
    // The release engine answers within a second (the protocol tests hold it to
    // that); this harness runs instrumented and beside the whole suite, several
    // times slower, so it allows three.
    if (ms > 3000) {
      std::fprintf(stderr, "the search was still running %lld ms after quit\n", (long long)ms);
      std::abort();
    }
  }
  return 0;
}
