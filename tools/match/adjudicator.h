#pragma once

// Ends games early on the engines' own scores: resign when both engines agree
// that one side is ahead by at least R centipawns for N moves each, draw after
// move M when both stay within D centipawns for N moves each; and a ply limit.

#include <string>

namespace Torvane::Match {

struct AdjudicationRules {
  int resignScore = 0, resignMoves = 0;           // off when resignMoves is 0
  int drawMoveNumber = 0, drawScore = 0, drawMoves = 0;  // off when drawMoves is 0
  int maxPlies = 0;                               // off when 0
};

// Parses the words after --adjudicate: "resign=R:N", "draw=M:D:N", "maxplies=P".
bool parse_adjudication(const std::string& word, AdjudicationRules& rules, std::string& error);

// A mate score as centipawns: beyond every resign threshold, never within a draw one.
constexpr int MateCp = 100000;

class Adjudicator {
 public:
  enum Verdict { None, WhiteWins, BlackWins, Draw, PlyLimit };

  explicit Adjudicator(const AdjudicationRules& r = {}) : rules(r) {}

  void reset() { whiteAhead = blackAhead = level = 0; }

  // After each move: the mover's score in White's view (hasScore false when the
  // engine gave none, which breaks every streak) and the plies played so far.
  Verdict update(bool hasScore, int whiteCp, int pliesPlayed);

 private:
  AdjudicationRules rules;
  int whiteAhead = 0, blackAhead = 0, level = 0;  // streak lengths in plies
};

}  // namespace Torvane::Match
