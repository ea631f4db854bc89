// velmora-match: engine-against-engine matches over UCI.

#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "game_board.h"
#include "match.h"
#include "stop_signal.h"

using namespace Torvane::Match;

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    }
  MatchConfig config;
  std::string error;
  if (!parse_command_line(argc, argv, config, error)) {
    std::fprintf(stderr, "velmora-match: %s\n\n%s", error.c_str(), usage_text().c_str());
    return 2;
  }
  init_board_tables();
  install_stop_handlers();
  return run_match(config);
}
