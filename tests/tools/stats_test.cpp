// Elo, interval, LOS and SPRT figures against values worked out by hand (the
// comments give the arithmetic).

#include <gtest/gtest.h>

#include <cmath>

#include "stats.h"

using namespace Torvane::Match;

namespace {

struct EloCase {
  const char* what;
  int wins, draws, losses;
  double elo, error, los;
};

}  // namespace

TEST(Stats, TrinomialEloIntervalAndLos) {
  const EloCase cases[] = {
      // All draws: no difference and no spread.
      {"all draws", 0, 100, 0, 0.0, 0.0, 0.5},
      // 60%: elo = -400 log10(1/0.6 - 1) = 70.44; variance 0.6*0.4^2 + 0.4*0.6^2 = 0.24,
      // standard error sqrt(0.24/100) = 0.04899, s = 0.6 +- 1.96*0.04899 = 0.50398 .. 0.69602,
      // elo 2.77 .. 143.91, half width 70.57; LOS = Phi(20/sqrt(200)) = 0.97725.
      {"60% without draws", 60, 0, 40, 70.4365, 70.5712, 0.97725},
      // Even, all decisive: variance 0.25, se 0.05, s 0.402 .. 0.598, half width 68.99.
      {"50% without draws", 50, 0, 50, 0.0, 68.9888, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EloEstimate e = trinomial_estimate(c.wins, c.draws, c.losses);
    EXPECT_NEAR(e.elo, c.elo, 1e-3);
    EXPECT_NEAR(e.error, c.error, 1e-3);
    EXPECT_NEAR(e.los, c.los, 1e-5);
  }
  // A perfect score has no finite Elo.
  EXPECT_TRUE(std::isinf(trinomial_estimate(4, 0, 0).elo));
  EXPECT_GT(trinomial_estimate(4, 0, 0).elo, 0);
  // elo and score are inverse functions.
  EXPECT_NEAR(elo_from_score(score_from_elo(123.0)), 123.0, 1e-9);
}

TEST(Stats, PentanomialSeesWhatPairedGamesShare) {
  // Fifty pairs, each a win and a loss of the same opening: per game it looks
  // like a coin toss (+-69), per pair every outcome is exactly 1 point: 0 +- 0.
  const EloEstimate tri = trinomial_estimate(50, 0, 50);
  const EloEstimate penta = pentanomial_estimate({0, 0, 50, 0, 0});
  EXPECT_NEAR(tri.error, 68.9888, 1e-3);
  EXPECT_NEAR(penta.elo, 0.0, 1e-9);
  EXPECT_NEAR(penta.error, 0.0, 1e-9);

  // Pairs worth 0, 1/2, 1, 3/2, 2 points: 2 8 20 12 8. Per-game scores 0 .25 .5 .75 1,
  // mean 29/50 = 0.58, variance 0.0686, se sqrt(0.0686/50) = 0.037041,
  // elo(0.58) = 56.07, interval half width 52.19, LOS Phi(0.08/0.037041) = 0.98461.
  const EloEstimate p = pentanomial_estimate({2, 8, 20, 12, 8});
  EXPECT_NEAR(p.score, 0.58, 1e-12);
  EXPECT_NEAR(p.elo, 56.0715, 1e-3);
  EXPECT_NEAR(p.error, 52.1908, 1e-3);
  EXPECT_NEAR(p.los, 0.98461, 1e-5);
  // The same 100 games counted one by one (48 wins, 20 draws, 32 losses when the
  // 1-point pairs are a win and a loss): same Elo, wider interval (62.21).
  const EloEstimate t = trinomial_estimate(48, 20, 32);
  EXPECT_NEAR(t.elo, p.elo, 1e-9);
  EXPECT_NEAR(t.error, 62.2062, 1e-3);
}

TEST(Stats, SprtBoundsAndLikelihoodRatio) {
  SprtSettings s;
  s.elo0 = 0, s.elo1 = 5, s.alpha = 0.05, s.beta = 0.05;
  EXPECT_NEAR(s.lower_bound(), std::log(0.05 / 0.95), 1e-12);  // -2.944
  EXPECT_NEAR(s.upper_bound(), std::log(0.95 / 0.05), 1e-12);  // +2.944
  s.alpha = 0.1, s.beta = 0.01;
  EXPECT_NEAR(s.lower_bound(), std::log(0.01 / 0.9), 1e-12);
  EXPECT_NEAR(s.upper_bound(), std::log(0.99 / 0.1), 1e-12);

  // 60 - 40: s0 = 0.5, s1 = 1/(1 + 10^(-5/400)) = 0.507195;
  // LLR = 100 * 0.007195 * (1.2 - 1.007195) / (2 * 0.24) = 0.2890.
  EXPECT_NEAR(llr_trinomial(60, 0, 40, 0, 5), 0.28901, 1e-3);
  // The same pairs as above: 50 * 0.007195 * (1.16 - 1.007195) / (2 * 0.0686) = 0.4007.
  EXPECT_NEAR(llr_pentanomial({2, 8, 20, 12, 8}, 0, 5), 0.40067, 1e-3);

  // The sign follows the side of the midpoint (s0 + s1) / 2 the score is on.
  EXPECT_LT(llr_trinomial(40, 20, 40, 0, 5), 0);   // 50% is below the midpoint 50.36%
  EXPECT_LT(llr_trinomial(480, 0, 720, 0, 5), -2.95);  // 40% of 1200: H0
  EXPECT_GT(llr_trinomial(720, 0, 480, 0, 5), 2.95);   // 60% of 1200: H1
  EXPECT_GT(llr_pentanomial({0, 0, 0, 0, 3}, 0, 5), 2.95);  // a perfect run decides too
  EXPECT_EQ(llr_pentanomial({0, 0, 0, 0, 0}, 0, 5), 0.0);
}
