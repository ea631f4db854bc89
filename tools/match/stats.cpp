/*
 * Reduces counts of game or pair results to a sample size, a mean and a variance in moments, then
 * derives either an Elo estimate or a log-likelihood ratio from these three numbers. The per-game
 * and per-pair models differ only in the score table they pass, so estimate and llr serve both.
 * Counts must stand in the order of their score table, lowest score first. Nothing is kept between
 * calls.
 */
#include "stats.h"

#include <cmath>
#include <limits>

namespace Torvane::Match {

namespace {

constexpr double Z95 = 1.959963984540054;  // two-sided 95% quantile of the normal

// Mean and variance of a discrete score distribution.
// `prior` is added to every count: the SPRT takes a tiny one, so that a run of
// identical results (variance 0) still moves the likelihood ratio.
template <std::size_t N>
void moments(const std::array<double, N>& values, const std::array<int, N>& counts, double& n, double& mean,
             double& variance, double prior = 0) {
  n = 0, mean = 0, variance = 0;
  // With a prior, n is no longer whole: three outcomes at 1/1000 each give 0.003 before the first
  // game.
  for (std::size_t i = 0; i < N; ++i) n += counts[i] + prior, mean += (counts[i] + prior) * values[i];
  if (n == 0) return;
  mean /= n;
  for (std::size_t i = 0; i < N; ++i) variance += (counts[i] + prior) * (values[i] - mean) * (values[i] - mean);
  // Divides by n, not n - 1: this is the variance of the distribution itself.
  variance /= n;
}

EloEstimate estimate(double n, double mean, double variance) {
  EloEstimate e;
  if (n == 0) return e;
  e.score = mean;
  e.elo = elo_from_score(mean);
  const double se = std::sqrt(variance / n);
  // Three wins and one loss give mean 0.75 and se 0.217, so the upper end is 1.17. That lies past
  // a perfect score, maps to infinity and makes the error infinite too.
  const double lo = elo_from_score(mean - Z95 * se), hi = elo_from_score(mean + Z95 * se);
  e.error = (std::isfinite(lo) && std::isfinite(hi)) ? (hi - lo) / 2 : std::numeric_limits<double>::infinity();
  if (se > 0)
    e.los = 0.5 * (1 + std::erf((mean - 0.5) / (se * std::sqrt(2.0))));
  else
    e.los = mean > 0.5 ? 1 : mean < 0.5 ? 0 : 0.5;
  return e;
}

double llr(double n, double mean, double variance, double elo0, double elo1) {
  // The test is n < 1 because the prior alone already makes n positive.
  if (n < 1 || variance <= 0) return 0;
  const double s0 = score_from_elo(elo0), s1 = score_from_elo(elo1);
  // Positive when the mean lies above the midpoint of s0 and s1, negative below it.
  return n * (s1 - s0) * (2 * mean - s0 - s1) / (2 * variance);
}

constexpr double SprtPrior = 1e-3;

constexpr std::array<double, 3> GameScores = {0.0, 0.5, 1.0};
// n then counts pairs: a pair worth 3/2 points is one sample of 0.75.
constexpr std::array<double, 5> PairScores = {0.0, 0.25, 0.5, 0.75, 1.0};  // per game of the pair

}  // namespace

double elo_from_score(double s) {
  // The ends are handled apart, as the formula would divide by zero at 0 and take the logarithm of
  // 0 at 1.
  if (s <= 0) return -std::numeric_limits<double>::infinity();
  if (s >= 1) return std::numeric_limits<double>::infinity();
  return -400 * std::log10(1 / s - 1);
}

double score_from_elo(double elo) { return 1 / (1 + std::pow(10.0, -elo / 400)); }

EloEstimate trinomial_estimate(int wins, int draws, int losses) {
  double n, mean, variance;
  moments(GameScores, {losses, draws, wins}, n, mean, variance);
  // With draws only, the los computed here stands, which is 0.5.
  EloEstimate e = estimate(n, mean, variance);
  // The classic form, on decisive games only.
  if (wins + losses > 0) e.los = 0.5 * (1 + std::erf((wins - losses) / std::sqrt(2.0 * (wins + losses))));
  return e;
}

EloEstimate pentanomial_estimate(const std::array<int, 5>& pairs) {
  double n, mean, variance;
  moments(PairScores, pairs, n, mean, variance);
  return estimate(n, mean, variance);
}

double SprtSettings::lower_bound() const { return std::log(beta / (1 - alpha)); }
double SprtSettings::upper_bound() const { return std::log((1 - beta) / alpha); }

double llr_trinomial(int wins, int draws, int losses, double elo0, double elo1) {
  double n, mean, variance;
  moments(GameScores, {losses, draws, wins}, n, mean, variance, SprtPrior);
  return llr(n, mean, variance, elo0, elo1);
}

double llr_pentanomial(const std::array<int, 5>& pairs, double elo0, double elo1) {
  double n, mean, variance;
  moments(PairScores, pairs, n, mean, variance, SprtPrior);
  return llr(n, mean, variance, elo0, elo1);
}

}  // namespace Torvane::Match
