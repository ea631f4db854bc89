/*
 * Turns rule words such as resign=600:4 into thresholds and ends a game once its scores have met
 * one for long enough. parse_adjudication() fills an AdjudicationRules, one rule a word, and an
 * Adjudicator keeps its own copy. update() counts unbroken runs of plies that favour White, favour
 * Black or are level.
 */
#include "adjudicator.h"

#include <cstdlib>
#include <vector>

#include "util/parse.h"

namespace Torvane::Match {

namespace {

// "a:b:c" into exactly `count` non-negative integers.
bool numbers(const std::string& text, std::size_t count, std::vector<int>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    int v;
    if (!parse_int(part, 0, 1000000, v)) return false;
    out.push_back(v);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out.size() == count;
}

}  // namespace

bool parse_adjudication(const std::string& word, AdjudicationRules& rules, std::string& error) {
  const std::size_t eq = word.find('=');
  const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
  std::vector<int> v;
  // A rule is stored only once its whole value has been accepted, so a bad word leaves `rules` as
  // it was.
  if (key == "resign" && numbers(value, 2, v) && v[1] > 0) {
    rules.resignScore = v[0], rules.resignMoves = v[1];
    return true;
  }
  if (key == "draw" && numbers(value, 3, v) && v[2] > 0) {
    rules.drawMoveNumber = v[0], rules.drawScore = v[1], rules.drawMoves = v[2];
    return true;
  }
  if (key == "maxplies" && numbers(value, 1, v) && v[0] > 0) {
    rules.maxPlies = v[0];
    return true;
  }
  error = "bad adjudication rule '" + word + "' (want resign=CP:MOVES, draw=MOVE:CP:MOVES or maxplies=N)";
  return false;
}

Adjudicator::Verdict Adjudicator::update(bool hasScore, int whiteCp, int pliesPlayed) {
  // Consecutive plies alternate between the engines, so 2N plies in a row are N
  // moves from each.
  if (!hasScore) {
    whiteAhead = blackAhead = level = 0;
  } else {
    // The runs are counted even for a rule that is off; the tests on resignMoves and drawMoves
    // below keep it from ending the game.
    whiteAhead = whiteCp >= rules.resignScore ? whiteAhead + 1 : 0;
    blackAhead = -whiteCp >= rules.resignScore ? blackAhead + 1 : 0;
    level = std::abs(whiteCp) <= rules.drawScore ? level + 1 : 0;
  }
  if (rules.resignMoves) {
    if (whiteAhead >= 2 * rules.resignMoves) return WhiteWins;
    if (blackAhead >= 2 * rules.resignMoves) return BlackWins;
  }
  // The run may start before move M: with draw=40:10:8, a game whose last 16 plies were level ends
  // at ply 80, not 16 plies later.
  if (rules.drawMoves && pliesPlayed >= 2 * rules.drawMoveNumber && level >= 2 * rules.drawMoves) return Draw;
  if (rules.maxPlies && pliesPlayed >= rules.maxPlies) return PlyLimit;
  return None;
}

}  // namespace Torvane::Match
