#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/board_text.h"
#include "eval/endgame.h"
#include "eval/material.h"
#include "tablebase/tbprobe.h"
#include "test_board.h"

using namespace Torvane;
using Torvane::Test::Board;
using Torvane::Test::StartFen;

namespace {

void init_tables() {
  static bool done = false;
  if (done)
    return;
  PSQT::init();
  Bitboards::init();
  Position::init();
  Bitbases::init();
  Endgames::init();
  done = true;
}

// A position with the state record it points to.
// The same position seen in a mirror placed along the d/e file boundary.
std::string mirror_files(const std::string& fen) {
  const std::string placement = fen.substr(0, fen.find(' '));
  std::string out, rank;
  auto flush = [&] {
    std::string expanded;
    for (char ch : rank)
      if (std::isdigit(static_cast<unsigned char>(ch)))
        expanded.append(std::size_t(ch - '0'), '1');
      else
        expanded += ch;
    std::string reversed(expanded.rbegin(), expanded.rend());
    // Collapse runs of empty squares again.
    std::string packed;
    int run = 0;
    for (char ch : reversed) {
      if (ch == '1') {
        ++run;
        continue;
      }
      if (run)
        packed += char('0' + run), run = 0;
      packed += ch;
    }
    if (run)
      packed += char('0' + run);
    out += packed;
    rank.clear();
  };
  for (char ch : placement) {
    if (ch == '/') {
      flush();
      out += '/';
    } else
      rank += ch;
  }
  flush();
  return out + fen.substr(fen.find(' '));
}

// Places the given pieces (upper case White, lower case Black, kings included)
// at random on a legal position with the given side to move.
std::string random_fen(PRNG& rng, const std::string& pieces, Color stm) {
  for (;;) {
    char board[64];
    std::fill(board, board + 64, ' ');
    bool ok = true;
    for (char pc : pieces) {
      int tries = 0;
      for (;;) {
        const int s = int(rng.rand<std::uint64_t>() % 64);
        const bool pawn = pc == 'P' || pc == 'p';
        if (board[s] == ' ' && (!pawn || (s >= 8 && s < 56))) {
          board[s] = pc;
          break;
        }
        if (++tries > 1000) {
          ok = false;
          break;
        }
      }
    }
    if (!ok)
      continue;

    const std::string fen = Torvane::Test::fen_from_board(board, stm);

    Board b(fen);
    const Position& pos = b.pos;
    if (distance(pos.square<KING>(WHITE), pos.square<KING>(BLACK)) <= 1)
      continue;
    // The side that just moved must not be left in check.
    if (pos.attackers_to(pos.square<KING>(~stm)) & pos.pieces(stm))
      continue;
    return fen;
  }
}

// A position's material with colours swapped: "KRPkr" becomes "KRkrp".
std::string swap_colours(const std::string& pieces) {
  std::string out;
  for (char ch : pieces)
    out += std::isupper(static_cast<unsigned char>(ch)) ? char(std::tolower(ch)) : char(std::toupper(ch));
  return out;
}

class EndgameTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    init_tables();
    table = std::make_unique<Material::Table>();
  }
  static void TearDownTestSuite() { table.reset(); }

  static Material::Entry* entry(const Position& pos) { return Material::probe(pos, *table); }

  static Value value(const std::string& fen) {
    Board b(fen);
    Material::Entry* e = entry(b.pos);
    EXPECT_TRUE(e->has_value_function()) << fen;
    return e->has_value_function() ? e->endgame_value(b.pos) : ValueNone;
  }

  static int scale(const std::string& fen, Color strong) {
    Board b(fen);
    return entry(b.pos)->scale_factor(b.pos, strong);
  }

  static std::unique_ptr<Material::Table> table;
};

std::unique_ptr<Material::Table> EndgameTest::table;

Key code_key(const std::string& code, Color strong) {
  StateInfo st;
  return Position().set(code, strong, &st).material_key();
}

// ---------------------------------------------------------------------------
// Registry

TEST_F(EndgameTest, EveryCodeIsRegisteredForBothStrongColours) {
  const char* valueCodes[] = {"KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KNNKP"};
  const char* scaleCodes[] = {"KRPKR", "KRPKB", "KBPKB", "KBPKN", "KBPPKB", "KRPPKRP"};

  for (const char* code : valueCodes)
    for (Color c : {WHITE, BLACK}) {
      const Key key = code_key(code, c);
      const EndgameBase<Value>* eg = Endgames::probe<Value>(key);
      ASSERT_NE(eg, nullptr) << code << " strong " << c;
      EXPECT_EQ(eg->strongSide, c) << code;
      EXPECT_EQ(eg->weakSide, ~c) << code;
      EXPECT_EQ(Endgames::probe<ScaleFactor>(key), nullptr) << code;
    }

  for (const char* code : scaleCodes)
    for (Color c : {WHITE, BLACK}) {
      const Key key = code_key(code, c);
      const EndgameBase<ScaleFactor>* eg = Endgames::probe<ScaleFactor>(key);
      ASSERT_NE(eg, nullptr) << code << " strong " << c;
      EXPECT_EQ(eg->strongSide, c) << code;
      EXPECT_EQ(Endgames::probe<Value>(key), nullptr) << code;
    }

  // One entry per code and colour: no two codes share a key.
  EXPECT_EQ(Endgames::value_count(), 18);
  EXPECT_EQ(Endgames::scale_count(), 12);
  EXPECT_NE(code_key("KNNK", WHITE), code_key("KNNK", BLACK));
}

TEST_F(EndgameTest, UnregisteredMaterialIsNotFound) {
  for (const char* code : {"KK", "KQQKR", "KRRKR", "KBBK"})
    for (Color c : {WHITE, BLACK}) {
      EXPECT_EQ(Endgames::probe<Value>(code_key(code, c)), nullptr) << code;
      EXPECT_EQ(Endgames::probe<ScaleFactor>(code_key(code, c)), nullptr) << code;
    }
}

// Material entries point into the registry: a second init must keep them valid.
TEST_F(EndgameTest, SecondInitKeepsTheEvaluators) {
  const EndgameBase<Value>* kpk = Endgames::probe<Value>(code_key("KPK", WHITE));
  const EndgameBase<ScaleFactor>* krpkr = Endgames::probe<ScaleFactor>(code_key("KRPKR", BLACK));
  Endgames::init();
  EXPECT_EQ(Endgames::probe<Value>(code_key("KPK", WHITE)), kpk);
  EXPECT_EQ(Endgames::probe<ScaleFactor>(code_key("KRPKR", BLACK)), krpkr);
  EXPECT_EQ(Endgames::value_count(), 18);
  EXPECT_EQ(Endgames::scale_count(), 12);
}

// ---------------------------------------------------------------------------
// Value evaluators, worked by hand. edge(s) = 90 - 7*fe*fe/2 - 7*re*re/2,
// close(a, b) = 140 - 20*distance(a, b).

TEST_F(EndgameTest, ValueEvaluatorsOnHandWorkedPositions) {
  struct Case {
    const char* fen;
    Value expected;
    const char* what;
  };
  const Case cases[] = {
      // KXK: weak king a1 (edge 90), kings two apart (close 100).
      {"7R/8/8/8/8/8/8/k1K5 w - - 0 1", 10000 + std::min(1276 + 90 + 100, 9552), "KRK, rook side to move"},
      {"7R/8/8/8/8/8/8/k1K5 b - - 0 1", -(10000 + std::min(1276 + 90 + 100, 9552)), "KRK, bare king to move"},
      {"k7/2Q5/8/8/8/8/8/4K3 b - - 0 1", 0, "KQK, stalemate"},
      // Knight and pawn: e5 gives edge 90-31-31 = 28; e1-e5 close 60.
      {"8/8/8/4k3/8/8/3P4/3NK3 w - - 0 1", 10000 + (28 + 60 + 208 + 781), "KNPK"},
      // Light bishop, h-pawn, dark queening square.
      {"7k/8/8/7P/8/8/8/4KB2 w - - 0 1", 0, "KBPK, wrong bishop, king in the corner"},
      {"8/8/8/3k3P/8/8/8/4KB2 w - - 0 1", 28 + (140 - 20 * 4), "KBPK, wrong bishop, king away"},
      // Dark bishop: the right corner. h8 edge 90, d1-h8 close 0.
      {"7k/8/8/7P/8/8/8/3KB3 w - - 0 1", 10000 + (90 + 0 + 825 + 208), "KBPK, right bishop"},
      // Pawns on both rook files: one pawn's value, whatever the bishop.
      {"7k/8/8/8/8/8/P6P/4KB2 w - - 0 1", 10000 + (90 + 0 + 825 + 208), "KBPPK, a- and h-pawns"},
      {"k7/8/8/8/8/8/8/2NNK3 w - - 0 1", 0, "KNNK"},
      // 208 + 2*edge(a8) - 10*(relative rank of e5 for Black = 3).
      {"k7/8/8/4p3/8/8/8/2NNK3 w - - 0 1", 208 + 2 * 90 - 10 * 3, "KNNKP"},
      // Dark bishop: a1 corner, |7 - 0 - 0| = 7.
      {"8/8/8/8/8/8/2K5/k3BN2 w - - 0 1", 13660 - 20 * 2 + 420 * 7, "KBNK, dark bishop"},
      // Light bishop: the weak king mirrored to h1, |7 - 7 - 0| = 0.
      {"8/8/8/8/8/8/2K5/k3NB2 w - - 0 1", 13660 - 20 * 2 + 420 * 0, "KBNK, light bishop"},
      {"3k4/8/3K4/3P4/8/8/8/8 w - - 0 1", 10000 + 208 + 4, "KPK won, d5"},
      {"3k4/8/3K4/3P4/8/8/8/8 b - - 0 1", -(10000 + 208 + 4), "KPK won, defender to move"},
      {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 10000 + 208 + 4, "KPK won, e5 mirrored to d5"},
      {"8/8/8/8/4p3/4k3/8/4K3 b - - 0 1", 10000 + 208 + 4, "KPK won, Black's pawn"},
      {"k7/8/K7/P7/8/8/8/8 w - - 0 1", 0, "KPK, rook pawn"},
      {"8/8/8/8/8/k7/p7/K7 b - - 0 1", 0, "KPK, Black's rook pawn"},
      // KRKP, first rule: the king in front of the pawn.
      {"k7/8/8/8/8/4p3/8/1R2K3 w - - 0 1", 1380 - 2, "KRKP, king in front"},
      // Second rule: h8-d4 is 4 >= 3, h8-b1 is 7 >= 3.
      {"7k/8/8/8/3p4/K7/8/1R6 w - - 0 1", 1380 - 3, "KRKP, weak king far"},
      // Third rule: b3 on the third rank next to c2, h8-c2 is 6 > 2 + 1.
      {"7K/8/8/7R/8/1k6/2p5/8 w - - 0 1", 80 - 8 * 6, "KRKP, escorted pawn"},
      // Otherwise: e5-d3 2, c4-d3 1, d4-d1 3.
      {"R7/8/8/4K3/2kp4/8/8/8 w - - 0 1", 200 - 8 * (2 - 1 - 3), "KRKP, race"},
      {"R7/8/8/4K3/2kp4/8/8/8 b - - 0 1", -(200 - 8 * (2 - 1 - 3)), "KRKP, race, pawn side to move"},
      {"k7/8/1b6/8/8/8/8/4K2R w - - 0 1", 90, "KRKB"},
      {"k7/8/1b6/8/8/8/8/4K2R b - - 0 1", -90, "KRKB, bishop side to move"},
      // edge(d5) 28, d5-h1 is 4.
      {"8/8/8/3k4/8/8/R7/4K2n w - - 0 1", 28 + 20 * 4 - 20, "KRKN"},
      // A c-pawn on the seventh next to its king: no material bonus.
      {"7Q/8/8/4K3/8/8/2p5/1k6 w - - 0 1", 140 - 20 * 4, "KQKP, c-pawn"},
      {"7Q/8/8/4K3/8/8/3p4/2k5 w - - 0 1", 140 - 20 * 4 + 2682 - 208, "KQKP, d-pawn"},
      {"7k/8/5K2/8/8/2r5/8/1Q6 w - - 0 1", 1302 + 90 + 100, "KQKR"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value(c.fen), c.expected) << c.what << ": " << c.fen;
}

TEST_F(EndgameTest, BareKingEvaluatorOnPawnlessMinorPieces) {
  // Called directly: two knights or one minor piece cannot mate.
  for (const char* fen : {"8/8/8/4k3/8/8/8/2NNK3 w - - 0 1", "8/8/8/4k3/8/8/8/2N1K3 w - - 0 1",
                          "8/8/8/4k3/8/8/8/2B1K3 w - - 0 1", "8/8/8/4k3/8/8/8/B1B1K3 w - - 0 1"}) {
    Board b(fen);
    EXPECT_EQ(Endgames::EvaluateKXK[WHITE](b.pos), 0) << fen;
  }
  // Bishops on both colours do mate.
  Board b("8/8/8/4k3/8/8/8/2BBK3 w - - 0 1");
  EXPECT_EQ(Endgames::EvaluateKXK[WHITE](b.pos), 10000 + (28 + 60 + 2 * 825));
}

// The KPK evaluator against the tablebase sample: a win exactly where the
// tables say so.
TEST_F(EndgameTest, KPKAgreesWithTablebaseSample) {
  std::ifstream in(std::string(VELMORA_SHARED_DIR) + "/syzygy/expected.epd");
  if (!in)
    GTEST_SKIP() << "no tablebase sample in " << VELMORA_SHARED_DIR;
  int checked = 0;
  std::string line;
  while (std::getline(in, line)) {
    Board b(line.substr(0, line.find(';')));
    if (popcount(b.pos.pieces()) != 3 || b.pos.count<PAWN>() != 1)
      continue;
    const int wdl = std::stoi(line.substr(line.find(";wdl") + 5));
    const Value v = value(b.pos.fen());
    EXPECT_EQ(v > 0, wdl == 2) << line;
    EXPECT_EQ(v < 0, wdl == -2) << line;
    ++checked;
  }
  EXPECT_GE(checked, 16);
}

// Where the rules call a draw for sure (rook pawns against a king in front,
// the wrong bishop), the tablebases must agree on every position.
TEST_F(EndgameTest, DrawVerdictsAreTablebaseDraws) {
  Tablebases::init(std::string(VELMORA_SHARED_DIR) + "/syzygy");
  if (Tablebases::MaxCardinality < 4)
    GTEST_SKIP() << "no Syzygy tables in " << VELMORA_SHARED_DIR << "/syzygy";
#ifdef VELMORA_SANITIZED
  const int perMaterial = 8000;
#else
  const int perMaterial = 20000;
#endif
  PRNG rng(4242);
  for (const char* pieces : {"KPPk", "KBPk", "kppK", "kbpK"}) {
    int draws = 0;
    for (int i = 0; i < perMaterial; ++i) {
      Board b(random_fen(rng, pieces, Color(i & 1)));
      const Color strong = std::isupper(static_cast<unsigned char>(pieces[1])) ? WHITE : BLACK;
      Material::Entry* e = entry(b.pos);
      const int verdict = e->has_value_function() ? e->endgame_value(b.pos) : e->scale_factor(b.pos, strong);
      if (verdict != 0)
        continue;
      Tablebases::ProbeState state;
      const int wdl = Tablebases::probe_wdl(b.pos, &state);
      ASSERT_NE(state, Tablebases::FAIL) << b.pos.fen();
      EXPECT_EQ(wdl, 0) << pieces << ": " << b.pos.fen();
      ++draws;
    }
    EXPECT_GE(draws, 5) << pieces; // the check must not be vacuous
  }
  Tablebases::init("");
}

// ---------------------------------------------------------------------------
// Scaling evaluators

TEST_F(EndgameTest, ScalersOnHandWorkedPositions) {
  struct Case {
    const char* fen;
    Color strong;
    int expected;
    const char* what;
  };
  const Case cases[] = {
      {"R7/P5k1/8/8/8/8/r7/4K3 w - - 0 1", WHITE, 0, "KRPKR, rook in front of the a-pawn"},
      {"4k3/R7/8/8/8/8/p5K1/r7 b - - 0 1", BLACK, 0, "KRPKR, the same for Black"},
      {"3k4/8/r7/3P4/3K4/8/8/7R w - - 0 1", WHITE, 0, "KRPKR, Philidor"},
      {"4k3/8/7r/4P3/4K3/8/8/R7 w - - 0 1", WHITE, 0, "KRPKR, Philidor on the e-file"},
      {"3k4/8/3P4/3K4/8/8/7R/r7 w - - 0 1", WHITE, 0, "KRPKR, pawn on the sixth, rook on the first"},
      {"3k4/3P4/8/1K6/8/8/R7/7r w - - 0 1", WHITE, 0, "KRPKR, king on the queening square"},
      {"7r/8/8/2k5/2P5/8/7R/K7 w - - 0 1", WHITE, 0, "KRPKR, king blocks the pawn, ours far"},
      // d6-d8 is 2 < (h4-d8 4) - 2 + 1 and < (h4-d1 4) + 1.
      {"8/3P4/4K3/r7/7k/8/8/3R4 w - - 0 1", WHITE, 128 - 2 * 2, "KRPKR, seventh-rank race"},
      // c5-c8 3, d6-c8 2.
      {"r7/8/3K4/2P4k/8/8/8/2R5 w - - 0 1", WHITE, 128 - 8 * 3 - 2 * 2, "KRPKR, rook behind the pawn"},
      {"4r3/8/2k5/8/8/8/2P5/K6R w - - 0 1", WHITE, 10, "KRPKR, king in front of a low pawn"},
      {"4r3/8/3k4/8/8/R7/2P5/7K w - - 0 1", WHITE, 24 - 2 * 5, "KRPKR, king beside the pawn's file"},
      {"1k6/8/P7/2b5/8/8/8/4K2R w - - 0 1", WHITE, 8, "KRPKB, pawn on the sixth"},
      // Neither pawn passed, the king in front of both: 7 * (relative rank 4, 0-based).
      {"7r/4k3/4p3/4P3/3P4/8/8/R5K1 w - - 0 1", WHITE, 7 * 4, "KRPPKRP, blockade"},
      {"7r/4k3/4p3/4P3/P7/8/8/R5K1 w - - 0 1", WHITE, 64, "KRPPKRP, a passed pawn"},
      {"6b1/8/2k5/2P5/3P4/4B3/8/6K1 w - - 0 1", WHITE, 0, "KBPPKB, king and bishop stop adjacent pawns"},
      {"8/7b/2k5/2P5/3P4/4B3/8/6K1 w - - 0 1", WHITE, 64, "KBPPKB, the bishop misses d5"},
      {"1k6/2b5/8/P7/8/8/8/4K2R w - - 0 1", WHITE, 24, "KRPKB, king near a8"},
      {"8/2b5/8/P7/6k1/8/8/4K2R w - - 0 1", WHITE, 48, "KRPKB, king away"},
      // Wrong bishop: h8 is dark, the bishop light.
      {"7k/8/p7/7P/8/8/8/4KB2 w - - 0 1", WHITE, 0, "KBPsK, wrong rook pawn"},
      {"7k/8/p7/7P/8/8/8/3KB3 w - - 0 1", WHITE, 64, "KBPsK, right rook pawn"},
      {"2k5/1p6/1P6/8/8/4B3/8/4K3 w - - 0 1", WHITE, 0, "KBPsK, blocked b-pawns"},
      {"6k1/5p2/3r4/8/8/8/8/Q3K3 w - - 0 1", WHITE, 0, "KQKRPs, fortress"},
      {"1k6/p7/3r4/8/8/8/8/Q3K3 w - - 0 1", WHITE, 64, "KQKRPs, a-pawn"},
      {"k7/8/8/P7/P7/8/8/4K3 w - - 0 1", WHITE, 0, "KPsK, rook pawns, king in front"},
      {"k7/8/8/P7/1P6/8/8/4K3 w - - 0 1", WHITE, 64, "KPsK, b-pawn"},
      {"8/8/2k5/8/2P5/4B3/8/4K1b1 w - - 0 1", WHITE, 0, "KBPKB, king blockades"},
      {"8/8/8/8/2P5/4B3/8/k3K1b1 w - - 0 1", WHITE, 64, "KBPKB, same-coloured bishops"},
      {"8/8/8/8/2P5/4B3/8/k3Kb2 w - - 0 1", WHITE, 0, "KBPKB, opposite bishops"},
      {"8/2k5/7b/2P5/2P5/8/8/4KB2 w - - 0 1", WHITE, 0, "KBPPKB, doubled pawns blockaded"},
      {"8/8/2k5/8/2P5/4B3/8/4K1n1 w - - 0 1", WHITE, 0, "KBPKN, king blockades"},
      {"2k5/8/8/8/2P5/8/8/4KBn1 w - - 0 1", WHITE, 64, "KBPKN, king on the eighth, bishop's colour"},
      {"8/8/8/4P3/8/8/p7/K1k5 w - - 0 1", WHITE, 64, "KPKP, e5 normalises to d5: none"},
      {"k7/7p/8/8/P7/K7/8/8 w - - 0 1", WHITE, 0, "KPKP, drawn rook pawn"},
      {"k7/7p/8/8/P7/K7/8/8 w - - 0 1", BLACK, 64, "KPKP, Black's h-pawn outruns the king: none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scale(c.fen, c.strong), c.expected) << c.what << ": " << c.fen;
}

// ---------------------------------------------------------------------------
// Symmetry: every evaluator gives the flipped position (colours swapped) the
// same answer, and the file-mirrored position too where the rules are
// left-right symmetric.

struct Material_ {
  const char* pieces; // upper case: the stronger side
  bool value;         // a value evaluator, else a scaler for the upper-case side
  bool mirror;        // the rules are left-right symmetric
};

const Material_ SymmetryCases[] = {
    {"KNNk", true, true},   {"KNNkp", true, true}, {"KQk", true, true},    {"KRk", true, true},
    {"KBBk", true, true},   {"KBPk", true, true},  {"KBPPk", true, true},  {"KNPk", true, true},
    {"KBNk", true, true},   {"KPk", true, true},   {"KRkp", true, true},   {"KRkb", true, true},
    {"KRkn", true, true},   {"KQkp", true, true},  {"KQkr", true, true},   {"KBPkp", false, true},
    {"KBPPkn", false, true}, {"KQkrp", false, true}, {"KQkrpp", false, true}, {"KRPkr", false, true},
    {"KRPkb", false, true}, {"KRPPkrp", false, true}, {"KPPk", false, true}, {"KPPPk", false, true},
    {"KBPkb", false, true}, {"KBPPkb", false, false}, {"KBPkn", false, true}, {"KPkp", false, true},
};

TEST_F(EndgameTest, EveryEvaluatorIsColourAndMirrorSymmetric) {
  PRNG rng(20261222);
#ifdef VELMORA_SANITIZED
  const int perCase = 40;
#else
  const int perCase = 300;
#endif

  for (const Material_& m : SymmetryCases)
    for (Color strong : {WHITE, BLACK})
      for (int i = 0; i < perCase; ++i) {
        const std::string pieces = strong == WHITE ? m.pieces : swap_colours(m.pieces);
        const std::string fen = random_fen(rng, pieces, Color(i & 1));

        Board b(fen), flipped(fen), mirrored(mirror_files(fen));
        flipped.pos.flip();

        auto answer = [&](const Position& pos, Color c) {
          Material::Entry* e = entry(pos);
          return m.value ? (e->has_value_function() ? e->endgame_value(pos) : ValueNone)
                         : int(e->scale_factor(pos, c));
        };

        const int a = answer(b.pos, strong);
        ASSERT_NE(a, ValueNone) << m.pieces << ": " << fen;
        ASSERT_EQ(a, answer(flipped.pos, ~strong)) << m.pieces << ": " << fen << " / " << flipped.pos.fen();
        if (m.mirror) {
          ASSERT_EQ(a, answer(mirrored.pos, strong)) << m.pieces << ": " << fen << " / " << mirror_files(fen);
        }
      }
}

} // namespace
