// velmora-match: engine-against-engine matches over UCI.

#include <cstdio>
#include <string>

#include "command_line.h"
#include "game_board.h"
#include "match.h"
#include "stop_signal.h"

using namespace Torvane::Match;

// Asking for help counts as a failed parse but exits with 0. The tables must be built before any
// board is used, and the handlers installed before the match begins.
int main(int argc, char* argv[]) {
  MatchConfig config;
  std::string error;
  if (!parse_command_line(argc, argv, config, error)) {
    if (error == "help") {
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "velmora-match: %s\n\n%s", error.c_str(), usage_text().c_str());
    return 2;
  }
  init_board_tables();
  install_stop_handlers();
  return run_match(config);
}
