// The level table and the weighted choice of a limited search, without a
// search around them: the levels order sensibly, the choice never leaves the
// margin, weak levels stray from the best move more often than strong ones,
// and a seeded draw is repeatable.

#include "search/strength.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

using namespace Torvane;

namespace strength_unit {

Value cp(int centipawns) { return Value(centipawns * PawnValueEg / 100); }

// How often each candidate is chosen over n draws spread evenly over [0, 2^64).
std::vector<int> tally(const std::vector<Value>& scores, const StrengthLevel& level, int n) {
  std::vector<int> counts(scores.size());
  const std::uint64_t step = ~std::uint64_t(0) / std::uint64_t(n);
  for (int i = 0; i < n; ++i) ++counts.at(strength_choice(scores, level, step * std::uint64_t(i)));
  return counts;
}

}  // namespace strength_unit

using namespace strength_unit;

TEST(StrengthLevel, StrongerLevelsSearchMoreAndStrayLess) {
  StrengthLevel prev = strength_level(StrengthEloMin);
  EXPECT_EQ(prev.elo, StrengthEloMin);
  for (int elo = StrengthEloMin + 25; elo <= StrengthEloMax; elo += 25) {
    const StrengthLevel l = strength_level(elo);
    EXPECT_EQ(l.elo, elo);
    EXPECT_GT(l.nodes, prev.nodes) << elo;
    EXPECT_LE(l.temperature, prev.temperature) << elo;
    EXPECT_LE(l.margin, prev.margin) << elo;
    EXPECT_GE(l.lines, 2) << elo;
    EXPECT_GE(l.temperature, 1) << elo;
    prev = l;
  }
  // The strongest level keeps a pawn: a move that loses one is never played.
  EXPECT_LT(strength_level(StrengthEloMax).margin, 100);
  EXPECT_LT(strength_level(2200).margin, 100);
}

TEST(StrengthLevel, OutOfRangeValuesAreClamped) {
  const StrengthLevel lo = strength_level(StrengthEloMin), hi = strength_level(StrengthEloMax);
  for (int elo : {-5000, 0, StrengthEloMin - 1}) {
    EXPECT_EQ(strength_level(elo).elo, StrengthEloMin);
    EXPECT_EQ(strength_level(elo).nodes, lo.nodes);
  }
  for (int elo : {StrengthEloMax + 1, 4000, 1 << 30}) {
    EXPECT_EQ(strength_level(elo).elo, StrengthEloMax);
    EXPECT_EQ(strength_level(elo).nodes, hi.nodes);
  }
}

TEST(StrengthChoice, NeverPastTheMarginAndBestIsLikeliest) {
  // A quiet choice among near-equal moves, a recapture beside moves that lose a
  // piece, and a won position beside a merely better one.
  const std::vector<std::vector<int>> positions = {
      {20, 12, 5, -10, -35, -80},
      {-30, -85, -390, -400, -410, -420},
      {10000, 600, 550},
  };
  for (int elo : {1000, 1400, 1800, 2200, 2600, 2850}) {
    const StrengthLevel level = strength_level(elo);
    for (const auto& cps : positions) {
      std::vector<Value> scores;
      for (int c : cps) scores.push_back(cp(c));
      const std::vector<int> counts = tally(scores, level, 4000);
      for (std::size_t i = 1; i < counts.size(); ++i) {
        EXPECT_LE(counts[i], counts[0]) << elo << " move " << i;
        // The margin is in centipawns of the clamped score: mates count as 30 pawns.
        const int loss = std::min(cps[0], 3000) - std::min(cps[i], 3000);
        if (loss > level.margin) {
          EXPECT_EQ(counts[i], 0) << elo << " move " << i << " loses " << loss;
        }
      }
    }
  }
}

TEST(StrengthChoice, WeakerLevelsStrayMoreOften) {
  const std::vector<Value> scores = {cp(30), cp(18), cp(0), cp(-25), cp(-60), cp(-120)};
  int prevStray = 1 << 30;
  for (int elo : {1000, 1400, 1800, 2200, 2600, 2850}) {
    const std::vector<int> counts = tally(scores, strength_level(elo), 4000);
    const int stray = 4000 - counts[0];
    EXPECT_LT(stray, prevStray) << elo;
    prevStray = stray;
  }
  // The weakest level mostly takes another move, the strongest mostly the best.
  EXPECT_GT(4000 - tally(scores, strength_level(1000), 4000)[0], 2000);
  EXPECT_LT(4000 - tally(scores, strength_level(2850), 4000)[0], 1400);
}

TEST(StrengthChoice, BestNeedNotComeFirstAndOneMoveIsPlayed) {
  const StrengthLevel level = strength_level(2850);
  // A search order other than by score (tablebase groups): the best still wins.
  const std::vector<int> counts = tally({cp(-300), cp(100), cp(-250)}, level, 1000);
  EXPECT_EQ(counts[1], 1000);
  EXPECT_EQ(strength_choice({cp(5)}, level, ~std::uint64_t(0)), 0u);
  EXPECT_EQ(strength_choice({}, level, 12345), 0u);
  // The extreme draws stay inside the list.
  for (std::uint64_t d : {std::uint64_t(0), ~std::uint64_t(0)})
    EXPECT_LT(strength_choice({cp(0), cp(0), cp(0)}, strength_level(1000), d), 3u);
}

TEST(StrengthDraw, SeededDrawsRepeatAndDiffer) {
  const Key a = 0x1234567890abcdefull, b = 0x0fedcba987654321ull;
  EXPECT_EQ(strength_draw(7, a), strength_draw(7, a));
  EXPECT_NE(strength_draw(7, a), strength_draw(7, b));
  EXPECT_NE(strength_draw(7, a), strength_draw(8, a));
  // Without a seed every draw is new, even for the same position.
  std::set<std::uint64_t> unseeded;
  for (int i = 0; i < 16; ++i) unseeded.insert(strength_draw(0, a));
  EXPECT_EQ(unseeded.size(), 16u);
}
