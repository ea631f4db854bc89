// The rules that end a game, each in a position (or after a move sequence)
// where it applies, and near misses where it must not.

#include "games/rules.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>

#include "board/move_text.h"
#include "games/games_fixtures.h"

using namespace Torvane;
using namespace Torvane::Games;

TEST(Rules, EndsOfGamesByTheRules) {
  const struct {
    const char* fen;
    const char* moves;
    RuleEnd end;
  } cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "", RuleEnd::Checkmate},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", RuleEnd::Stalemate},
      // Mate on the hundredth half-move is still mate; otherwise the clock draws.
      {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80", "", RuleEnd::Checkmate},
      {"7k/8/6KQ/8/8/8/8/8 w - - 99 80", "h6g7", RuleEnd::Checkmate},
      {"7k/8/6K1/8/8/8/8/6Q1 w - - 99 80", "g1g2", RuleEnd::FiftyMoves},
      {"7k/8/6K1/8/8/8/8/6Q1 w - - 98 80", "g1g2", RuleEnd::None},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 100 80", "", RuleEnd::FiftyMoves},
      // The third occurrence ends the game, the second does not.
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a2 e8d8 a2a1 d8e8", RuleEnd::None},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a2 e8d8 a2a1 d8e8 a1a2 e8d8 a2a1 d8e8", RuleEnd::Repetition},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "", RuleEnd::Material},
      {"4k3/8/8/8/8/8/8/2N1K3 w - - 0 1", "", RuleEnd::Material},
      {"4k3/8/8/8/8/8/8/2B1K3 b - - 0 1", "", RuleEnd::Material},
      // Bishops all on one colour cannot mate, on either side or several.
      {"4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", "", RuleEnd::Material},
      {"1b2k3/8/8/8/8/8/8/B3K1B1 w - - 0 1", "", RuleEnd::Material},
      {"4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", "", RuleEnd::None},
      {"2b1k3/8/8/8/8/8/8/B3K3 w - - 0 1", "", RuleEnd::None},
      {"4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1", "", RuleEnd::None},  // two knights can mate
      {"4k3/8/8/8/8/8/8/1N2KB2 w - - 0 1", "", RuleEnd::None},
      {"4k3/p7/8/8/8/8/8/4K3 w - - 0 1", "", RuleEnd::None},
  };
  for (const auto& c : cases) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(c.fen, false, &states.back(), nullptr);
    std::istringstream moves(c.moves);
    for (std::string m; moves >> m;) {
      const Move move = parse_move(pos, m);
      ASSERT_NE(move, MoveNone) << c.fen << " " << m;
      states.emplace_back();
      pos.do_move(move, states.back());
    }
    EXPECT_EQ(int(rule_end(pos)), int(c.end)) << c.fen << " moves " << c.moves;
    EXPECT_EQ(insufficient_material(pos), c.end == RuleEnd::Material) << c.fen;
  }
}
