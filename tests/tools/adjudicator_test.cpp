// Resign and draw adjudication on score sequences, and the rule text.

#include <gtest/gtest.h>

#include <vector>

#include "adjudicator.h"

using namespace Torvane::Match;

namespace {

struct Ply {
  bool hasScore;
  int whiteCp;
};

// The verdicts after each ply of a score sequence.
std::vector<Adjudicator::Verdict> run(const AdjudicationRules& rules, const std::vector<Ply>& plies, int startPly = 0) {
  Adjudicator a(rules);
  std::vector<Adjudicator::Verdict> out;
  int n = startPly;
  for (const Ply& p : plies) out.push_back(a.update(p.hasScore, p.whiteCp, ++n));
  return out;
}

}  // namespace

TEST(Adjudicator, ResignNeedsBothEnginesForNMovesInARow) {
  AdjudicationRules r;
  ASSERT_TRUE([&] { std::string e; return parse_adjudication("resign=500:2", r, e); }());
  using V = Adjudicator::Verdict;
  // Two moves each (four plies) at or beyond 500 for White.
  EXPECT_EQ(run(r, {{true, 500}, {true, 700}, {true, 600}, {true, 900}}),
            (std::vector<V>{V::None, V::None, V::None, V::WhiteWins}));
  // A ply below the threshold, or one without a score, starts the count again.
  EXPECT_EQ(run(r, {{true, 600}, {true, 499}, {true, 600}, {true, 600}, {true, 600}}).back(), V::None);
  EXPECT_EQ(run(r, {{true, 600}, {true, 600}, {false, 0}, {true, 600}, {true, 600}}).back(), V::None);
  // One engine's opinion is not enough: the scores must agree on the side.
  EXPECT_EQ(run(r, {{true, 600}, {true, -600}, {true, 600}, {true, -600}}).back(), V::None);
  EXPECT_EQ(run(r, {{true, -MateCp}, {true, -800}, {true, -MateCp}, {true, -500}}).back(), V::BlackWins);
}

TEST(Adjudicator, DrawOnlyAfterTheMoveNumberAndWithinTheScore) {
  AdjudicationRules r;
  std::string e;
  ASSERT_TRUE(parse_adjudication("draw=10:20:2", r, e)) << e;
  using V = Adjudicator::Verdict;
  const std::vector<Ply> level = {{true, 5}, {true, -20}, {true, 0}, {true, 20}};
  EXPECT_EQ(run(r, level, 0).back(), V::None);   // plies 1-4: before move 10
  EXPECT_EQ(run(r, level, 16).back(), V::Draw);  // plies 17-20: move 10 reached
  EXPECT_EQ(run(r, {{true, 5}, {true, 21}, {true, 0}, {true, 0}}, 30).back(), V::None);
  EXPECT_EQ(run(r, {{true, 0}, {true, MateCp}, {true, 0}, {true, 0}}, 30).back(), V::None);
}

TEST(Adjudicator, PlyLimitAndRuleText) {
  AdjudicationRules r;
  std::string e;
  ASSERT_TRUE(parse_adjudication("maxplies=3", r, e));
  using V = Adjudicator::Verdict;
  EXPECT_EQ(run(r, {{false, 0}, {false, 0}, {false, 0}}), (std::vector<V>{V::None, V::None, V::PlyLimit}));
  // Nothing adjudicates by default.
  EXPECT_EQ(run(AdjudicationRules{}, {{true, MateCp}, {true, MateCp}, {true, MateCp}}).back(), V::None);
  for (const char* bad : {"resign=500", "resign=500:0", "draw=10:20", "draw=a:b:c", "maxplies=0", "resign",
                          "tb=1", "resign=-5:3"}) {
    AdjudicationRules x;
    e.clear();
    EXPECT_FALSE(parse_adjudication(bad, x, e)) << bad;
    EXPECT_FALSE(e.empty()) << bad;
  }
}
