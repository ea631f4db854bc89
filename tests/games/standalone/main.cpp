// Built from the game library and the board alone (see tests/CMakeLists.txt):
// the rules end games, opening lines read, moves go to text and back, and a game
// line goes through a binary record and an xz shard and comes back the same,
// with no engine layer above the board linked in. Exit status 0 when all agree.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "board/move_text.h"
#include "board/position.h"
#include "games/openings.h"
#include "games/rules.h"
#ifdef VELMORA_GAMES_FILES
#include <unistd.h>

#include "games/gamebinary.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "games/shard.h"
#endif

using namespace Torvane;
using namespace Torvane::Games;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("%s\n", what.c_str());
    ++failures;
  }
}

}  // namespace

int main() {
  init_board_tables();

  const struct {
    const char* fen;
    RuleEnd end;
  } ends[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", RuleEnd::Checkmate},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", RuleEnd::Stalemate},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 100 80", RuleEnd::FiftyMoves},
      {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", RuleEnd::Material},
      {StartFEN, RuleEnd::None},
  };
  for (const auto& e : ends) {
    StateInfo si;
    Position pos;
    pos.set(e.fen, false, &si, nullptr);
    check(rule_end(pos) == e.end, std::string("rule end of ") + e.fen);
  }

  check(opening_fen("8/8/8/8/8/8/8/K1k5 w - - bm Ka2; id \"x\";") == "8/8/8/8/8/8/8/K1k5 w - - 0 1",
        "EPD operations are not stripped");

  StateInfo si;
  Position pos;
  pos.set(StartFEN, false, &si, nullptr);
  const Move e4 = parse_move(pos, "e2e4");
  check(e4 != MoveNone && move_text(e4, false) == "e2e4", "e2e4 does not read back");

#ifdef VELMORA_GAMES_FILES
  const std::string line = std::string(StartFEN) + "|1/2-1/2|e2e4 20 e7e5 -15 g1f3 18";
  GameEncoder encoder;
  std::string record, reason;
  check(encoder.encode(line, record, reason), "the line does not encode: " + reason);

  char dir[] = "/tmp/games-standalone-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/shard.games.xz";
  {
    ShardWriter shard;
    shard.set_stream_header(std::string(reinterpret_cast<const char*>(GameMagic), sizeof GameMagic));
    std::string error;
    check(shard.create(path, error) && shard.write_record(record, error) && shard.close(error),
          "the shard is not written: " + error);
  }
  LineReader reader;
  std::string_view back;
  check(reader.open(path) && reader.next(back) && back == line, "the shard does not read back: " + reader.error());
  unlink(path.c_str());
  rmdir(dir);
#endif

  std::printf("%s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
