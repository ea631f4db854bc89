#pragma once

// Match statistics from the first engine's view: the Elo difference with its
// 95% interval, the likelihood of superiority, and the sequential probability
// ratio test.
//
// Games played in pairs (one opening, colours swapped) are scored per pair, on
// the five outcomes 0, 1/2, 1, 3/2 and 2 points (the pentanomial model): the
// two games of a pair share an opening, so their results are correlated, and
// treating them as independent games would misstate the variance. Unpaired
// games use the per-game model (win, draw, loss: trinomial).

#include <array>

namespace Torvane::Match {

struct Tally {
  int wins = 0, losses = 0, draws = 0;  // every game
  // Completed pairs by the first engine's points in the pair, in half points:
  // pairs[k] is the number of pairs worth k/2 points.
  std::array<int, 5> pairs{};

  int games() const { return wins + losses + draws; }
  int pair_count() const { return pairs[0] + pairs[1] + pairs[2] + pairs[3] + pairs[4]; }
  double score() const { return games() ? (wins + 0.5 * draws) / games() : 0.5; }
};

struct EloEstimate {
  double elo = 0;     // may be +-infinity for a perfect score
  double error = 0;   // half the width of the 95% interval, in Elo
  double los = 0.5;   // likelihood of superiority, 0..1
  double score = 0.5; // mean score per game
};

// Elo difference of a mean score: -400 log10(1/s - 1).
double elo_from_score(double s);
// The mean score an Elo difference predicts.
double score_from_elo(double elo);

// Per-game model from wins, draws and losses.
EloEstimate trinomial_estimate(int wins, int draws, int losses);
// Per-pair model from the five pair outcomes.
EloEstimate pentanomial_estimate(const std::array<int, 5>& pairs);

struct SprtSettings {
  bool enabled = false;
  double elo0 = 0, elo1 = 5, alpha = 0.05, beta = 0.05;
  double lower_bound() const;  // log(beta / (1 - alpha)): accept H0 at or below
  double upper_bound() const;  // log((1 - beta) / alpha): accept H1 at or above
};

// Log-likelihood ratio of H1 (elo1) against H0 (elo0), in the normal
// approximation: n (s1 - s0) (2 m - s0 - s1) / (2 v), with m and v the sample
// mean and variance of the per-game (trinomial) or per-pair (pentanomial) scores
// and s0, s1 the scores the two Elo values predict. Every outcome gets a prior
// count of 1/1000, so that identical results (all wins, all draws) still decide;
// 0 before the first game.
double llr_trinomial(int wins, int draws, int losses, double elo0, double elo1);
double llr_pentanomial(const std::array<int, 5>& pairs, double elo0, double elo1);

}  // namespace Torvane::Match
