// Feeds arbitrary command lines to the command loop's handlers: "position" with
// FENs and moves, "setoption", "go perft", "d", "flip" and whatever else a line
// holds. Commands that start searches, load files or end the process are left
// out, so that every input runs quickly and deterministically.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"

using namespace Torvane;

namespace {

// Discards everything written to it.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Options whose handlers stay within the loop; the others would resize tables,
// start threads, open files or load a network.
bool harmless_option(const std::string& line) {
  std::istringstream is(line);
  std::string word, name;
  is >> word >> word;  // "setoption", "name"
  while (is >> word && word != "value")
    name += (name.empty() ? "" : " ") + word;
  if (!Options.count(name))
    return true;  // answered with "No such option: "
  for (const char* ok : {"UCI_Chess960", "MultiPV", "Move Overhead", "nodestime", "Ponder",
                         "UCI_AnalyseMode", "UCI_ShowWDL", "Syzygy50MoveRule", "SyzygyProbeLimit"})
    if (UCI::CaseInsensitiveLess()(name, ok) == UCI::CaseInsensitiveLess()(ok, name))
      return true;
  return false;
}

bool allowed(const std::string& line, UCI::CommandLoop& loop) {
  std::istringstream is(line);
  std::string cmd;
  is >> cmd;
  if (cmd == "bench" || cmd == "eval" || cmd == "export_net" || cmd == "ucinewgame")
    return false;
  if (cmd == "setoption")
    return harmless_option(line);
  if (cmd == "go") {
    // Only shallow move-path counts: without search threads nothing else runs.
    bool ponder;
    Search::LimitsType l = UCI::parse_limits(loop.current_position(), is, ponder);
    return l.perft <= 2;
  }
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from the same state.
  Options["UCI_Chess960"] = "false";
  Options["MultiPV"] = "1";

  UCI::CommandLoop loop;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (allowed(line, loop) && !loop.execute(line))
      break;
  return 0;
}
