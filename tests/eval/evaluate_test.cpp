#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "eval_fixture.h"
#include "search/thread.h"

using namespace Torvane;
using namespace Torvane::Test;
using Eval::Trace::Term;

// Counts heap allocations made by this thread while `countAllocations` is set,
// to show that an evaluation allocates nothing. ThreadSanitizer's runtime owns
// operator new outright, so the count is left out there.
#if defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_COUNT_NEW 0
#endif
#endif
#ifndef VELMORA_COUNT_NEW
#define VELMORA_COUNT_NEW 1
#endif

namespace {
thread_local bool countAllocations = false;
thread_local int allocations = 0;
}  // namespace

#if VELMORA_COUNT_NEW
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  if (countAllocations) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

// Weights of the terms below, so that each expectation reads as the arithmetic
// that produces it.
constexpr Score KnightOutpost = S(57, 38);
constexpr Score EdgeOutpostPawn = S(1, 10);
constexpr Score KnightKingDistance = S(8, 9);
constexpr Score BishopKingDistance = S(6, 9);
constexpr Score BishopLongDiagonal = S(45, 0);
constexpr Score BishopPawnsB = S(3, 9);  // edge distance 1 (b/g files)
constexpr Score RookOnOpenFile[2] = {S(19, 6), S(47, 26)};
constexpr Score RookTrapped = S(55, 13);
constexpr Score QueenWeak = S(56, 15);
constexpr Score ThreatByMinorKnight = S(55, 41);
constexpr Score ThreatByRookKnight = S(37, 68);
constexpr Score ThreatByKing = S(24, 89);
constexpr Score Hanging = S(69, 36);
constexpr Score Restricted = S(7, 7);
constexpr Score SafePawnThreat = S(173, 94);
constexpr Score PawnPushThreat = S(48, 39);
constexpr Score KnightOnQueen = S(16, 11);
constexpr Score PassedRank6 = S(170, 174);
constexpr Score PassedFile = S(11, 8);
constexpr Score PawnlessFlank = S(17, 95);

// Passed pawn on e6 (relative rank 5, w = 5 * 5 - 13 = 12), own king g1, enemy
// king a8: distances to the block square e7 are 6 (capped at 5) and 4, to e8 7.
constexpr int W6 = 12;
const Score PassedE6Base = PassedRank6 + S(0, W6 * (4 * 19 / 4 - 5 * 2)) - S(0, W6 * 5) -
                               PassedFile * 3;

// Bare kings on e1/e8: shelter of files d, e, f without pawns, minus distance 6.
const Score BareKingShelter =
    S(5, 5) + S(-39 - 39 - 11, 0) - S(-17 - 17 - 8, 0) - S(9, -4) - S(0, 16 * 6);

struct TermCase {
  const char* name;
  const char* fen;
  int term;
  Color side;
  Score expected;
  Value bestValue;
};

TEST(ClassicalTerms, HandCheckedPositions) {
  const TermCase cases[] = {
      // Nd5 on a pawn-supported outpost no black pawn can challenge; 4 squares from g1.
      {"knight outpost", "6k1/p7/8/3N4/4P3/8/8/6K1 w - - 0 1", KNIGHT, WHITE,
       KnightOutpost - KnightKingDistance * 4, 0},
      // Nb5 on an edge-side outpost with no black piece on the queen side: one
      // pawn (a4) on that half; 5 squares from g1.
      {"edge outpost", "6k1/6p1/8/1N6/P7/8/8/6K1 w - - 0 1", KNIGHT, WHITE,
       EdgeOutpostPawn * 1 - KnightKingDistance * 5, 0},
      // Bg2 sees e4 and d5; one own pawn (a2) on its colour, g2 not pawn-defended.
      {"bishop long diagonal", "4k3/7p/8/8/8/8/P5B1/2K5 w - - 0 1", BISHOP, WHITE,
       BishopLongDiagonal - BishopKingDistance * 4 - BishopPawnsB * 1 * 1, 0},
      {"rook on open file", "6k1/7p/8/8/8/8/7P/3R2K1 w - - 0 1", ROOK, WHITE,
       RookOnOpenFile[1], 0},
      {"rook on semi-open file", "6k1/3p3p/8/8/8/8/7P/3R2K1 w - - 0 1", ROOK, WHITE,
       RookOnOpenFile[0], 0},
      // Rh1 with two mobility squares, shut in by the king on e1.
      {"trapped rook, may castle", "1k6/p7/8/8/8/8/6PP/4K2R w K - 0 1", ROOK, WHITE,
       -RookTrapped, 0},
      {"trapped rook, no rights", "1k6/p7/8/8/8/8/6PP/4K2R w - - 0 1", ROOK, WHITE,
       -RookTrapped * 2, 0},
      // Rd8 against Qd1 with only d4 between them.
      {"weak queen", "k2r4/p6b/8/8/3P4/8/7P/3Q2K1 w - - 0 1", QUEEN, WHITE, -QueenWeak, 0},
      {"queen behind two pieces", "k2r4/p6b/8/8/3P4/3P4/7P/3Q2K1 w - - 0 1", QUEEN, WHITE,
       S(0, 0), 0},
      // Bd4 hits the undefended Nf6; a7 is attacked by both sides.
      {"threat by minor, hanging", "1k6/8/5n2/8/3B4/8/8/6K1 w - - 0 1", Term::Threat, WHITE,
       ThreatByMinorKnight + Hanging + Restricted * 1, 0},
      {"safe pawn threat", "1k6/8/8/3n4/4P3/8/8/6K1 w - - 0 1", Term::Threat, WHITE,
       SafePawnThreat + Hanging, 0},
      // e2-e4 would attack Nd5; e3 is covered by the knight, so only e4 counts.
      {"pawn push threat", "7k/8/8/3n4/8/8/4P3/7K w - - 0 1", Term::Threat, WHITE,
       PawnPushThreat, 0},
      // Ra1 hits Na5, Kd4 hits d5; both are undefended.
      {"threat by rook and king", "7k/8/8/n2p4/3K4/8/8/R7 w - - 0 1", Term::Threat, WHITE,
       ThreatByRookKnight + ThreatByKing + Hanging * 2, 0},
      // Nc3 reaches b5 and e4, both a knight's jump from Qd6; White has no queen,
      // so they count twice. h2, d1, d5 are attacked by both sides. A wide best
      // value keeps the early exits from skipping the threats.
      {"knight on queen", "6k1/8/3q4/8/8/2N5/8/6K1 w - - 0 1", Term::Threat, WHITE,
       KnightOnQueen * 2 * 2 + Restricted * 3, 4000},
      // Nothing in the passed span is attacked: k = 36.
      {"free passed pawn", "k7/p7/4P3/8/8/8/8/6K1 w - - 0 1", Term::Passed, WHITE,
       PassedE6Base + S(36 * W6, 36 * W6), 0},
      {"blocked passed pawn", "k7/p3n3/4P3/8/8/8/8/6K1 w - - 0 1", Term::Passed, WHITE,
       PassedE6Base, 0},
      // Start position: 8 safe squares, weight 16 - 3 + 0.
      {"space, start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       Term::Space, WHITE, S(8 * 13 * 13 / 16, 0), 0},
      {"space, start position (Black)",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", Term::Space, BLACK,
       S(8 * 13 * 13 / 16, 0), 0},
      // After 1.e4 e5: 6 safe squares plus e2, e3 behind the e-pawn; two blocked pawns.
      {"space, rammed e-pawns", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
       Term::Space, WHITE, S(8 * 15 * 15 / 16, 0), 0},
      // No queens: non-pawn material 2 * (2 * 781 + 2 * 825 + 2 * 1276) = 11528 is
      // below 11551, so no space term at all.
      {"space, too little material", "r1b1kbnr/pppppppp/2n5/8/8/2N5/PPPPPPPP/R1B1KBNR w KQkq - 0 1",
       Term::Space, WHITE, S(0, 0), 0},
      // Queens kept, three bishops and two rooks gone: 16604 - 3 * 825 - 2 * 1276 = 11577.
      // 8 safe squares; weights 13 - 3 for White and 14 - 3 for Black.
      {"space, just enough material", "1n1qkbnr/pppppppp/8/8/8/8/PPPPPPPP/1N1QK1NR w Kk - 0 1",
       Term::Space, WHITE, S(8 * 10 * 10 / 16, 0), 0},
      {"space, just enough material (Black)", "1n1qkbnr/pppppppp/8/8/8/8/PPPPPPPP/1N1QK1NR w Kk - 0 1",
       Term::Space, BLACK, S(8 * 11 * 11 / 16, 0), 0},
      // Danger stays negative (no queen); no pawn on the flank.
      {"bare kings", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", KING, WHITE,
       BareKingShelter - PawnlessFlank, 0},
  };

  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(c.fen);
    const TraceScores t = traced(b.pos, c.bestValue);
    EXPECT_TRUE(same_score(t(c.term, c.side), c.expected));
  }
}

TEST(ClassicalTerms, EarlyExitsWidenWithBestValue) {
  // Knight against queen: far beyond both thresholds when the best value is 0.
  Board b("6k1/8/3q4/8/8/2N5/8/6K1 w - - 0 1");

  const TraceScores none = traced(b.pos, 0);
  for (int t : {int(KNIGHT), int(QUEEN), int(Term::Mobility), int(KING), int(Term::Threat)})
    EXPECT_TRUE(same_score(none(t, WHITE) | none(t, BLACK) ? S(1, 1) : S(0, 0), S(0, 0)))
        << "term " << t;

  // 1000 clears the first threshold but not the second.
  const TraceScores mid = traced(b.pos, 1000);
  EXPECT_NE(mid(QUEEN, BLACK) | mid(Term::Mobility, BLACK), 0);
  EXPECT_EQ(mid(Term::Threat, WHITE) | mid(Term::Threat, BLACK), 0);

  const TraceScores wide = traced(b.pos, 4000);
  EXPECT_NE(wide(Term::Threat, WHITE), 0);

  // The threshold reads the magnitude of the best value.
  const TraceScores negative = traced(b.pos, -4000);
  EXPECT_EQ(negative.value, wide.value);
}

// |mg + eg| of the sum of the given rows (White minus Black).
int row_sum(const TraceScores& t, std::initializer_list<int> terms) {
  int mg = 0, eg = 0;
  for (int term : terms) {
    mg += mg_value(t(term, WHITE)) - mg_value(t(term, BLACK));
    eg += eg_value(t(term, WHITE)) - eg_value(t(term, BLACK));
  }
  return std::abs(mg + eg);
}

// Smallest best value whose threshold reaches x.
Value threshold_reaching(int base, int npm, int x) {
  Value bv = 0;
  while (base + bv * 5 / 4 + npm / 32 < x) ++bv;
  return bv;
}

TEST(ClassicalTerms, EarlyExitBoundariesAreStrict) {
  Board b("6k1/8/3q4/8/8/2N5/8/6K1 w - - 0 1");
  const int npm = b.pos.non_pawn_material();

  // Exit A compares psq + imbalance + pawn structure with 3130 + |bv| * 5 / 4 + npm / 32.
  const TraceScores full = traced(b.pos, 20000);
  const int xA = row_sum(full, {Term::Material, Term::Imbalance, PAWN});
  const Value bvA = threshold_reaching(3130, npm, xA);
  ASSERT_EQ(3130 + bvA * 5 / 4 + npm / 32, xA) << "the boundary itself must be reachable";
  EXPECT_NE(traced(b.pos, bvA)(Term::Mobility, WHITE), 0) << "equal to the threshold: no exit";
  EXPECT_EQ(traced(b.pos, bvA - 1)(Term::Mobility, WHITE), 0) << "one below: exit";

  // Exit B adds the piece, mobility, king and passed rows and uses 2204.
  const int xB = row_sum(full, {Term::Material, Term::Imbalance, PAWN, KNIGHT, BISHOP, ROOK,
                                QUEEN, Term::Mobility, KING, Term::Passed});
  const Value bvB = threshold_reaching(2204, npm, xB);
  ASSERT_GE(bvB - 1, bvA) << "exit A must stay closed around the B boundary";
  EXPECT_NE(traced(b.pos, bvB)(Term::Threat, WHITE), 0);
  EXPECT_EQ(traced(b.pos, bvB - 1)(Term::Threat, WHITE), 0);
}

// The final blend: from the traced rows, rebuild the score, apply the
// complexity worked out by hand and the expected scale factor, and compare with
// the recorded Winnable and Total rows.
struct WinnableCase {
  const char* name;
  const char* fen;
  int complexity;
  int sf;
};

TEST(Winnable, ScaleFactorsAndComplexity) {
  // Kings g1/g8 everywhere: outflanking = 0 + (0 - 7) = -7, no infiltration.
  const WinnableCase cases[] = {
      // One queen; Black has a knight and a bishop: 37 + 3 * 2, pawns on one half: -4.
      // 4 pawns, none passed, almost unwinnable: 48 - 63 - 43 - 110.
      {"one queen", "2b3k1/pp6/2n5/8/8/8/PP6/3Q2K1 w - - 0 1", 48 - 63 - 43 - 110,
       37 + 3 * 2 - 4},
      // Opposite bishops with knights: 22 + 3 * 5 pieces of White, -4 for one half.
      {"opposite bishops", "1nb3k1/p7/8/8/PP6/8/8/1NB3K1 w - - 0 1", 36 - 63 - 43 - 110,
       22 + 3 * 5 - 4},
      // Rook each, White one pawn up on one half, g8 next to its pawns: 36, -4.
      {"rook ending", "3r2k1/6pp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 60 - 63 - 43 - 110, 36 - 4},
      // Default case, 4 white pawns (d2 passed), one half: 36 + 28 - 4, then -4 again.
      {"pawns on one half", "2b3k1/pp6/8/8/8/8/PPPP4/1N4K1 w - - 0 1",
       9 * 1 + 72 - 63 - 43 - 110, 36 + 28 - 4 - 4},
      // Both flanks: no deductions, 36 + min(28, 28).
      {"pawns on both flanks", "2b3k1/pp5p/8/8/8/8/PPP4P/1N4K1 w - - 0 1",
       84 - 63 + 21 - 110, 36 + 28},
  };

  for (const WinnableCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(c.fen);
    const TraceScores t = traced(b.pos);

    int mg = 0, eg = 0;
    for (int term = 1; term < Term::Winnable; ++term) {
      mg += mg_value(t(term, WHITE)) - mg_value(t(term, BLACK));
      eg += eg_value(t(term, WHITE)) - eg_value(t(term, BLACK));
    }
    // Meaningful only while the complexity does not wipe out the endgame half.
    ASSERT_GT(std::abs(eg), std::abs(c.complexity));

    const int sgnMg = (mg > 0) - (mg < 0), sgnEg = eg > 0 ? 1 : -1;
    const int u = sgnMg * std::clamp(c.complexity + 50, -std::abs(mg), 0);
    const int egAdjusted = eg + sgnEg * c.complexity;

    EXPECT_TRUE(same_score(t(Term::Winnable, WHITE), S(u, egAdjusted * c.sf / 64 - eg)));
    EXPECT_TRUE(same_score(t(Term::Total, WHITE), S(mg + u, egAdjusted * c.sf / 64)));
  }
}

TEST(Winnable, OutflankingAndInfiltration) {
  // White a knight up, one pawn each on the a-file, so the complexity decides
  // the middlegame adjustment u = clamp(complexity + 50, -mg, 0) directly.
  // 2 pawns: 24; no passed pawns, no second flank.
  struct Case {
    const char* fen;
    int u;
  } cases[] = {
      // e4 against d6: outflanking 1 + (3 - 5) = -1, almost unwinnable.
      {"8/p7/3k4/8/4K3/8/P7/1N6 w - - 0 1", 24 + 9 * -1 - 43 - 110 + 50},
      // e4 against d5: outflanking 0.
      {"8/p7/8/3k4/4K3/8/P7/1N6 w - - 0 1", 24 + 9 * 0 - 110 + 50},
      // e4 against d3: outflanking 1 + (3 - 2) = +2, and Black's king has
      // infiltrated: 24 + 18 + 24 - 110 + 50 > 0, so no adjustment.
      {"8/p7/8/8/4K3/3k4/P7/1N6 w - - 0 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Board b(c.fen);
    EXPECT_EQ(mg_value(traced(b.pos)(Term::Winnable, WHITE)), c.u);
  }
}

TEST(Classical, SpecialisedEndgameValueIsReturnedUnchanged) {
  for (const char* fen : {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "8/8/8/4k3/8/8/8/KQ6 b - - 0 1",
                          "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1", "7k/8/8/8/8/8/8/KNN5 b - - 0 1"}) {
    SCOPED_TRACE(fen);
    Board b(fen);
    Tables t;
    Material::Table other;
    const Material::Entry* me = Material::probe(b.pos, other);
    ASSERT_TRUE(me->has_value_function());
    EXPECT_EQ(Eval::classical(b.pos, t.ctx), me->endgame_value(b.pos));

    const TraceScores tr = traced(b.pos);
    for (int term = 0; term < Eval::Trace::TermNB; ++term)
      EXPECT_EQ(tr(term, WHITE) | tr(term, BLACK), 0) << "term " << term;
  }
}

TEST(Evaluate, EqualsClassicalWithinTheBoundsWhenNetworkOff) {
  ASSERT_FALSE(Eval::useNNUE);
  Board b("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  Tables t1, t2;
  EXPECT_EQ(Eval::evaluate(b.pos, t1.ctx), Eval::classical(b.pos, t2.ctx));

  // KQQQ against a bare king is a large specialised value; still inside the bounds.
  Board big("8/8/8/4k3/8/8/8/KQQQ4 w - - 0 1");
  const Value v = Eval::evaluate(big.pos, t1.ctx);
  EXPECT_LE(std::abs(v), ValueTbWinInMaxPly - 1);
  EXPECT_GT(v, ValueKnownWin);
}

TEST(Evaluate, FixFRC) {
  struct Case {
    const char* fen;
    Value expected;
  } cases[] = {
      // White bishop a1 shut in by b2, Black to move: -250 for White = +250 for Black.
      {"4k3/8/8/8/8/8/1P6/B3K3 b - - 0 1", 250},
      {"4k3/8/8/8/8/8/1P6/B3K3 w - - 0 1", -250},
      // Both white corners: -500 for White.
      {"4k3/8/8/8/8/8/1P4P1/B3K2B w - - 0 1", -500},
      // Black corner bishops cancel a white one.
      {"b3k3/1p6/8/8/8/8/1P6/B3K3 w - - 0 1", 0},
      // Corner bishop without the blocking pawn, and a blocking pawn without a bishop.
      {"4k3/8/8/8/8/8/2P5/B3K3 w - - 0 1", 0},
      {"4k3/8/8/8/8/8/1P6/N3K3 w - - 0 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Board b(c.fen, true);
    EXPECT_EQ(Eval::Detail::fix_FRC(b.pos), c.expected);
  }
}

TEST(Evaluate, ChessNineSixtyCorneredBishop) {
  // The classical term: S(150, 150) with the square in front of b2 free,
  // S(200, 200) when it is occupied; nothing in standard chess.
  Board free960("4k3/p7/8/8/8/8/1P6/B3K3 w - - 0 1", true);
  Board stuck960("4k3/p7/8/8/8/1P6/1P6/B3K3 w - - 0 1", true);
  Board standard("4k3/p7/8/8/8/8/1P6/B3K3 w - - 0 1", false);
  Board stuckStandard("4k3/p7/8/8/8/1P6/1P6/B3K3 w - - 0 1", false);
  EXPECT_TRUE(same_score(traced(standard.pos)(BISHOP, WHITE) - traced(free960.pos)(BISHOP, WHITE),
                         S(150, 150)));
  EXPECT_TRUE(same_score(
      traced(stuckStandard.pos)(BISHOP, WHITE) - traced(stuck960.pos)(BISHOP, WHITE),
      S(200, 200)));
}

// ---------------------------------------------------------------------------
// Colour symmetry

std::vector<std::string> read_fens(const std::string& file) {
  std::vector<std::string> fens;
  std::ifstream in(std::string(VELMORA_TEST_DATA) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string fen = line.substr(0, line.find(';'));
    if (fen.find_first_not_of(" \t\r") != std::string::npos) fens.push_back(fen);
  }
  return fens;
}

bool is_white_only(int term) {
  return term == Term::Material || term == Term::Imbalance || term == Term::Winnable ||
         term == Term::Total;
}

// One pair of tables for the whole run, one for each orientation.
void expect_symmetric(const std::string& fen, bool chess960, Tables (&tables)[2]) {
  SCOPED_TRACE(fen);
  Board b(fen, chess960);
  Board f(fen, chess960);
  f.pos.flip();

  EXPECT_EQ(Eval::evaluate(b.pos, tables[0].ctx), Eval::evaluate(f.pos, tables[1].ctx));

  const TraceScores tb = traced(b.pos, tables[0]), tf = traced(f.pos, tables[1]);
  EXPECT_EQ(tb.value, tf.value);
  for (int term = 1; term < Eval::Trace::TermNB; ++term) {
    if (is_white_only(term)) {
      EXPECT_TRUE(same_score(tf(term, WHITE), -tb(term, WHITE))) << "term " << term;
    } else {
      EXPECT_TRUE(same_score(tf(term, WHITE), tb(term, BLACK))) << "term " << term;
      EXPECT_TRUE(same_score(tf(term, BLACK), tb(term, WHITE))) << "term " << term;
    }
  }
}

TEST(Symmetry, PerftSuites) {
  init_eval_tables();
  Tables tables[2];
  int n = 0;
  for (const char* file : {"standard.epd", "chess960.epd", "classic.epd"}) {
    const bool chess960 = std::string(file) == "chess960.epd";
    for (const std::string& fen : read_fens(file)) {
      expect_symmetric(fen, chess960, tables);
      ++n;
    }
  }
  EXPECT_GE(n, 600);
}

TEST(Symmetry, RandomGames) {
#ifdef VELMORA_SANITIZED
  constexpr int Games = 4, Plies = 60;
#else
  constexpr int Games = 24, Plies = 120;
#endif
  init_eval_tables();
  PRNG rng(20261222);
  const std::vector<std::string> starts = read_fens("openings.epd");
  ASSERT_FALSE(starts.empty());

  Tables tables[2];
  int n = 0;
  for (int g = 0; g < Games; ++g) {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(starts[rng.rand<unsigned>() % starts.size()], false, &states.back(), nullptr);
    for (int ply = 0; ply < Plies; ++ply) {
      MoveList<Legal> moves(pos);
      if (!moves.size()) break;
      const Move m = *(moves.begin() + rng.rand<unsigned>() % moves.size());
      states.emplace_back();
      pos.do_move(m, states.back());
      expect_symmetric(pos.fen(), false, tables);
      ++n;
    }
  }
  EXPECT_GT(n, Games * 10);
}

// ---------------------------------------------------------------------------
// Owner thread, allocation

// The search hands its thread's tables and best value in (tests/search); a caller
// without a context gets tables of its own and best value 0, whoever owns pos.
TEST(Evaluate, WithoutAContextTheOwnerThreadIsLeftAlone) {
  init_eval_tables();
  Threads.set(1);
  Thread* th = Threads.main();

  // The exits read the best value: with 4000 the threats are computed.
  Board b("6k1/8/3q4/8/8/2N5/8/6K1 w - - 0 1", false, th);
  Tables narrow(0), wide(4000);
  const Value v0 = Eval::classical(b.pos, narrow.ctx);
  ASSERT_NE(v0, Eval::classical(b.pos, wide.ctx));

  th->bestValue = 4000;
  EXPECT_EQ(Eval::evaluate(b.pos), v0);
  EXPECT_NE(th->pawnsTable[b.pos.pawn_key()]->key, b.pos.pawn_key());
  EXPECT_NE(th->materialTable[b.pos.material_key()]->key, b.pos.material_key());

  Threads.set(0);
}

TEST(Evaluate, AllocatesNothing) {
  if (!VELMORA_COUNT_NEW) GTEST_SKIP() << "allocation counting is unavailable under ThreadSanitizer";
  Board b("r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8");
  Board e("8/8/3k4/8/8/3K4/3P4/8 w - - 0 1");
  Tables t;
  Eval::evaluate(b.pos, t.ctx);  // warm: slots filled

  Tables cold;
  countAllocations = true;
  allocations = 0;
  for (int i = 0; i < 3; ++i) {
    Eval::evaluate(b.pos, t.ctx);
    Eval::evaluate(b.pos, cold.ctx);
    Eval::evaluate(e.pos, cold.ctx);
  }
  countAllocations = false;
  EXPECT_EQ(allocations, 0);
}

}  // namespace
