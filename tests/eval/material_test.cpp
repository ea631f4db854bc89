#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "eval/material.h"
#include "test_board.h"

using namespace Torvane;
using Torvane::Test::Board;
using Torvane::Test::StartFen;

namespace {

class MaterialTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    PSQT::init();
    Bitboards::init();
    Position::init();
    Bitbases::init();
    Endgames::init();
    table = std::make_unique<Material::Table>();
  }
  static void TearDownTestSuite() { table.reset(); }

  static Material::Entry* probe(const Position& pos) { return Material::probe(pos, *table); }

  static std::unique_ptr<Material::Table> table;
};

std::unique_ptr<Material::Table> MaterialTest::table;

const EndgameBase<Value>* registry_value(const Position& pos) {
  return Endgames::probe<Value>(pos.material_key());
}
const EndgameBase<ScaleFactor>* registry_scale(const Position& pos) {
  return Endgames::probe<ScaleFactor>(pos.material_key());
}

// ---------------------------------------------------------------------------
// Game phase

TEST_F(MaterialTest, PhaseInterpolatesBetweenTheLimits) {
  struct Case {
    const char* fen;
    int npm;
    int phase;
  };
  const Case cases[] = {
      // 16604 is above the middlegame limit.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 2 * (2 * 781 + 2 * 825 + 2 * 1276 + 2538), 128},
      {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 16604 - 2538, ((14066 - 3915) * 128) / 11343},
      // Queens and one rook each off: 8976.
      {"1nb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/1NB1KBNR w Kk - 0 1", 8976, ((8976 - 3915) * 128) / 11343},
      {"r1bqk3/pppppppp/8/8/8/8/PPPPPPPP/RNBQK3 w - - 0 1", 2 * 5420 - 781, ((10059 - 3915) * 128) / 11343},
      // 4595 is just above the endgame limit, 3814 just below it.
      {"3qk3/pppp4/8/8/8/8/PPPP4/RN2K3 w - - 0 1", 2538 + 1276 + 781, ((4595 - 3915) * 128) / 11343},
      {"3qk3/pppp4/8/8/8/8/PPPP4/R3K3 w - - 0 1", 2538 + 1276, 0},
      {"4k3/pppp4/8/8/8/8/PPPP4/RN2K3 w - - 0 1", 1276 + 781, 0},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 0},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    ASSERT_EQ(b.pos.non_pawn_material(), c.npm) << c.fen;
    EXPECT_EQ(probe(b.pos)->game_phase(), c.phase) << c.fen;
  }
  // The formula's own worked figure (no piece mix reaches exactly 9586).
  EXPECT_EQ(((9586 - 3915) * 128) / 11343, 63);
}

// ---------------------------------------------------------------------------
// Imbalance

TEST_F(MaterialTest, ImbalanceWorkedExamples) {
  struct Case {
    const char* fen;
    int mg, eg;
    const char* what;
  };
  const Case cases[] = {
      // Knights and a pawn against a pawn. White: pawn 1*(37,39);
      // knights 2*((249,187) + 2*(-49,-62) + (106,84)) = 2*(257,147).
      // Black: pawn (37,39). d = (514, 294); /16 = (32, 18).
      {"4k3/4p3/8/8/8/8/4P3/1N2KN2 w - - 0 1", 514 / 16, 294 / 16, "two knights and a pawn"},
      // Bishop pair and a pawn against a pawn. White: pair (1419,1455);
      // pawn (101,28)+(37,39); bishops 2*((118,137) + (59,44)).
      // Black: pawn (37,39) + (33,30) for White's pair.
      // d = (1419+138+354-70, 1455+67+362-69) = (1841, 1815); /16 = (115, 113).
      {"4k3/4p3/8/8/8/8/4P3/2B1KB2 w - - 0 1", 1841 / 16, 1815 / 16, "bishop pair"},
      // Promoted material far past what one packed half holds before the division.
      // White: rooks 9*(9*(-246,-244) + (26,35) + 2*(38,39) + 2*(-12,-2)) = (-19224, -18783);
      // queen 9*(-158,-174) + (-9,-31) + (97,93) + 2*(-58,-91) + 2*(112,192) = (-1226, -1302).
      // Black: pair (1419,1455); knights 2*((57,64) + 2*(-49,-62)) = (-82,-120);
      // bishops 2*(2*(10,27)) = (40,108); queens
      // 8*((-210,-211) + 2*(147,141) + 2*(161,105) + 8*(-9,-31) + 9*(276,225)) = (22544,16464).
      // d = (-20450 - 23921, -20085 - 17907) = (-44371, -37992); /16 = (-2773, -2374).
      {"qqqqqqq1/qnnbb1k1/8/8/8/8/RRRR4/RRRRRQ1K w - - 0 1", -44371 / 16, -37992 / 16,
       "nine rooks and a queen against eight queens"},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    const Score s = probe(b.pos)->imbalance();
    EXPECT_EQ(mg_value(s), c.mg) << c.what;
    EXPECT_EQ(eg_value(s), c.eg) << c.what;

    // With colours swapped the imbalance changes sign (divisions truncate toward zero).
    Board f(c.fen);
    f.pos.flip();
    const Score t = probe(f.pos)->imbalance();
    EXPECT_EQ(mg_value(t), -c.mg) << c.what;
    EXPECT_EQ(eg_value(t), -c.eg) << c.what;
  }
}

// Swapping colours swaps everything in the slot: the imbalance changes sign,
// evaluators and factors change colour, the phase stays.
TEST_F(MaterialTest, FlippedPositionGetsTheMirroredSlot) {
  int checked = 0;
  for (const char* file : {"standard.epd", "classic.epd", "openings.epd"}) {
    std::ifstream in(std::string(VELMORA_TEST_DATA) + "/" + file);
    ASSERT_TRUE(in) << file;
    std::string line;
    while (std::getline(in, line)) {
      const std::string fen = line.substr(0, line.find(';'));
      if (fen.find_first_not_of(' ') == std::string::npos)
        continue;
      Board b(fen), f(fen);
      f.pos.flip();
      Material::Table ta, tb;
      const Material::Entry* e = Material::probe(b.pos, ta);
      const Material::Entry* g = Material::probe(f.pos, tb);

      EXPECT_EQ(mg_value(e->imbalance()), -mg_value(g->imbalance())) << fen;
      EXPECT_EQ(eg_value(e->imbalance()), -eg_value(g->imbalance())) << fen;
      EXPECT_EQ(e->game_phase(), g->game_phase()) << fen;
      EXPECT_EQ(e->has_value_function(), g->has_value_function()) << fen;
      if (e->valueFunction && g->valueFunction) {
        EXPECT_EQ(e->valueFunction->strongSide, ~g->valueFunction->strongSide) << fen;
      }
      for (Color c : {WHITE, BLACK}) {
        EXPECT_EQ(e->factor[c], g->factor[~c]) << fen;
        ASSERT_EQ(!e->scaleFunction[c], !g->scaleFunction[~c]) << fen;
        EXPECT_EQ(e->scale_factor(b.pos, c), g->scale_factor(f.pos, ~c)) << fen;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 700);
}

TEST_F(MaterialTest, EqualMaterialHasNoImbalance) {
  Board b(StartFen);
  EXPECT_EQ(probe(b.pos)->imbalance(), ScoreZero);
}

// ---------------------------------------------------------------------------
// Which evaluators and factors a slot gets

enum class Fn { None, Registry, KXK, KBPsK, KQKRPs, KPsK, KPKP };

struct Selection {
  const char* fen;
  Fn value;        // kind of value evaluator
  Color valueSide; // its strong side
  Fn scale[2];     // kind of scaler per colour
  int factor[2];
  const char* what;
};

const Selection Selections[] = {
    {"8/8/8/4k3/8/8/8/4K3 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {0, 0}, "bare kings"},
    {"8/8/8/4k3/8/8/8/3NK3 w - - 0 1", Fn::KXK, WHITE, {Fn::None, Fn::None}, {64, 64}, "KNK"},
    {"8/8/8/4k3/8/8/8/3nK3 w - - 0 1", Fn::KXK, BLACK, {Fn::None, Fn::None}, {64, 64}, "KKN"},
    {"8/8/8/4k3/8/8/8/3RK3 w - - 0 1", Fn::KXK, WHITE, {Fn::None, Fn::None}, {64, 64}, "KRK"},
    {"8/8/8/4k3/8/8/8/2NNK3 w - - 0 1", Fn::Registry, WHITE, {Fn::None, Fn::None}, {64, 64}, "KNNK"},
    {"8/8/8/4k3/8/8/4P3/3BK3 w - - 0 1", Fn::KXK, WHITE, {Fn::None, Fn::None}, {64, 64}, "KBPK"},
    {"8/8/8/4k3/8/8/4p3/3bK3 w - - 0 1", Fn::KXK, BLACK, {Fn::None, Fn::None}, {64, 64}, "KKBP"},
    {"8/8/8/4k3/8/8/8/3RKb2 w - - 0 1", Fn::Registry, WHITE, {Fn::None, Fn::None}, {64, 64}, "KRKB"},
    {"8/8/8/4k3/8/8/4P3/3RKr2 w - - 0 1", Fn::None, WHITE, {Fn::Registry, Fn::None}, {64, 64}, "KRPKR"},
    {"8/8/8/4k3/8/8/4P3/3BKb2 w - - 0 1", Fn::None, WHITE, {Fn::Registry, Fn::None}, {64, 64}, "KBPKB"},
    {"8/8/8/4k3/8/8/4P3/3BKn2 w - - 0 1", Fn::None, WHITE, {Fn::Registry, Fn::None}, {64, 64}, "KBPKN"},
    {"8/8/8/4k3/8/8/3PP3/3BKb2 w - - 0 1", Fn::None, WHITE, {Fn::Registry, Fn::None}, {64, 64}, "KBPPKB"},
    {"8/8/8/4k3/8/4p3/4P3/3BK3 w - - 0 1", Fn::None, WHITE, {Fn::KBPsK, Fn::None}, {64, 64}, "KBPKP"},
    {"8/8/8/4k3/8/4p3/3PP3/3BKb2 w - - 0 1", Fn::None, WHITE, {Fn::KBPsK, Fn::KBPsK}, {64, 64},
     "KBPPKBP: both sides one bishop and pawns"},
    {"8/8/8/4k3/8/4p3/4P3/2BBK3 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {64, 64},
     "bishops on both colours"},
    {"8/8/8/4k3/8/4p3/4P3/B1B1K3 w - - 0 1", Fn::None, WHITE, {Fn::KBPsK, Fn::None}, {64, 64},
     "bishops on one colour"},
    {"8/8/8/4k3/8/4p3/8/3QKr2 w - - 0 1", Fn::None, WHITE, {Fn::KQKRPs, Fn::None}, {64, 64}, "KQKRP"},
    {"8/8/8/4k3/8/8/3PP3/3qKR2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::KQKRPs}, {64, 64}, "KRPPKQ"},
    {"8/8/8/4k3/8/8/8/3QKr2 w - - 0 1", Fn::Registry, WHITE, {Fn::None, Fn::None}, {64, 64}, "KQKR"},
    {"8/8/8/4k3/8/8/3PP3/4K3 w - - 0 1", Fn::None, WHITE, {Fn::KPsK, Fn::None}, {64, 0}, "KPPK"},
    {"8/8/8/4k3/8/3pp3/8/4K3 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::KPsK}, {0, 64}, "KKPP"},
    {"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", Fn::Registry, WHITE, {Fn::None, Fn::None}, {64, 64},
     "KPK is registered"},
    {"8/8/8/4k3/4p3/8/4P3/4K3 w - - 0 1", Fn::None, WHITE, {Fn::KPKP, Fn::KPKP}, {64, 64}, "KPKP"},
    {"8/8/8/4k3/4p3/8/3PP3/4K3 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {64, 64}, "KPPKP"},
    // npm difference 781 <= 825, own 2057 >= 1276, theirs 1276 > 825: 14; the
    // weaker side: difference -781, own 1276, theirs 2057: 14.
    {"8/8/8/4k3/8/8/8/2NRKr2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {14, 14}, "KRNKR"},
    // Difference 781, own 1606, theirs 825: 4; the bishop side has 825 < 1276: 0.
    {"8/8/8/4k3/8/8/8/2NBKb2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {4, 0}, "KBNKB"},
    {"8/8/8/4k3/8/8/8/2NBKn2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {4, 0}, "KBNKN"},
    // Two rooks against a rook: difference 1276 > 825, no factor for White.
    {"8/8/8/4k3/8/8/8/2RRKr2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {64, 14}, "KRRKR"},
    {"8/8/8/4k3/8/8/8/3QKq2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {14, 14}, "KQKQ"},
    {"8/8/8/4k3/8/8/8/3BKb2 w - - 0 1", Fn::None, WHITE, {Fn::None, Fn::None}, {0, 0}, "KBKB"},
};

TEST_F(MaterialTest, SelectsEvaluatorsAndFactors) {
  auto kind_of_scale = [](const EndgameBase<ScaleFactor>* f, const Position& pos, Color c) {
    if (!f)
      return Fn::None;
    if (f == registry_scale(pos))
      return Fn::Registry;
    if (f == &Endgames::ScaleKBPsK[c])
      return Fn::KBPsK;
    if (f == &Endgames::ScaleKQKRPs[c])
      return Fn::KQKRPs;
    if (f == &Endgames::ScaleKPsK[c])
      return Fn::KPsK;
    if (f == &Endgames::ScaleKPKP[c])
      return Fn::KPKP;
    ADD_FAILURE() << "unknown scaler";
    return Fn::None;
  };

  for (const Selection& s : Selections) {
    // A fresh table for each: slots are keyed by the piece counts alone.
    Material::Table fresh;
    Board b(s.fen);
    const Material::Entry* e = Material::probe(b.pos, fresh);

    EXPECT_EQ(e->key, b.pos.material_key()) << s.what;
    switch (s.value) {
      case Fn::None: EXPECT_EQ(e->valueFunction, nullptr) << s.what; break;
      case Fn::Registry:
        EXPECT_NE(e->valueFunction, nullptr) << s.what;
        EXPECT_EQ(e->valueFunction, registry_value(b.pos)) << s.what;
        break;
      case Fn::KXK: EXPECT_EQ(e->valueFunction, &Endgames::EvaluateKXK[s.valueSide]) << s.what; break;
      default: FAIL() << s.what;
    }
    if (e->valueFunction) {
      EXPECT_EQ(e->valueFunction->strongSide, s.valueSide) << s.what;
    }

    for (Color c : {WHITE, BLACK}) {
      EXPECT_EQ(kind_of_scale(e->scaleFunction[c], b.pos, c), s.scale[c]) << s.what << " colour " << c;
      EXPECT_EQ(int(e->factor[c]), s.factor[c]) << s.what << " colour " << c;
      if (e->scaleFunction[c]) {
        EXPECT_EQ(e->scaleFunction[c]->strongSide, c) << s.what;
      }
    }

    // Slots that end at a value evaluator or a registry scaler keep no imbalance.
    if (s.value != Fn::None || s.scale[WHITE] == Fn::Registry || s.scale[BLACK] == Fn::Registry) {
      EXPECT_EQ(e->imbalance(), ScoreZero) << s.what;
    }
  }
}

// The slot is shared by every position with the same piece counts, so a
// scaler chosen for bishops of one colour may meet bishops of both colours.
TEST_F(MaterialTest, SharedSlotDoesNotMisjudgeBishopsOfBothColours) {
  Material::Table fresh;
  Board light("7k/8/p7/7P/8/3B4/8/4KB2 w - - 0 1");
  Board mixed("7k/8/p7/7P/8/4B3/8/1B2K3 w - - 0 1");
  ASSERT_EQ(light.pos.material_key(), mixed.pos.material_key());

  Material::Entry* e = Material::probe(light.pos, fresh);
  ASSERT_EQ(e->scaleFunction[WHITE], &Endgames::ScaleKBPsK[WHITE]);
  EXPECT_EQ(e->scale_factor(light.pos, WHITE), 0); // two light bishops, dark corner

  // The dark bishop on e3 covers h8: no fortress, normal scaling.
  EXPECT_EQ(Material::probe(mixed.pos, fresh), e);
  EXPECT_EQ(e->scale_factor(mixed.pos, WHITE), 64);
}

TEST_F(MaterialTest, EarlyEndingSlotsKeepThePhase) {
  // KQKR ends at the registry with phase 0; a queen-and-rook-each middlegame
  // with no registry entry still gets its phase.
  Board b("8/8/8/4k3/8/8/8/3QKr2 w - - 0 1");
  const Material::Entry* e = probe(b.pos);
  EXPECT_TRUE(e->has_value_function());
  EXPECT_EQ(e->game_phase(), 0);
  EXPECT_EQ(e->factor[WHITE], 64);
  EXPECT_EQ(e->factor[BLACK], 64);
}

TEST_F(MaterialTest, ScaleFactorFallsBackToTheDefault) {
  // KPPK: the scaler does not apply with a b-pawn, so White keeps 64; Black
  // has nothing and gets its default 0.
  Board b("8/8/8/4k3/8/8/1P2P3/4K3 w - - 0 1");
  const Material::Entry* e = probe(b.pos);
  EXPECT_EQ(e->scale_factor(b.pos, WHITE), 64);
  EXPECT_EQ(e->scale_factor(b.pos, BLACK), 0);

  // Rook pawns with the king in front: the scaler's draw wins over the default.
  Board d("k7/8/8/P7/P7/8/8/4K3 w - - 0 1");
  EXPECT_EQ(probe(d.pos)->scale_factor(d.pos, WHITE), 0);
}

TEST_F(MaterialTest, ProbeHitsReturnTheSameSlot) {
  Board a(StartFen);
  Board b("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  Material::Entry* e = probe(a.pos);
  EXPECT_EQ(probe(b.pos), e);
  EXPECT_EQ(e->key, a.pos.material_key());
}

TEST_F(MaterialTest, SlotIsRefilledWhenAnotherKeyLandsThere) {
  // Two material configurations whose keys share the low 13 bits (the
  // birthday bound makes one turn up within a few hundred).
  std::map<Key, std::string> bySlot;
  std::string codeA, codeB;
  for (int q = 0; q <= 2 && codeB.empty(); ++q)
    for (int r = 0; r <= 2 && codeB.empty(); ++r)
      for (int n = 0; n <= 2 && codeB.empty(); ++n)
        for (int p = 0; p <= 8 && codeB.empty(); ++p)
          for (int bp = 0; bp <= 8 && codeB.empty(); ++bp) {
            std::string code = "K";
            code.append(std::size_t(q), 'Q').append(std::size_t(r), 'R').append(std::size_t(n), 'N');
            code.append(std::size_t(p), 'P');
            if (code.size() > 7 || bp > 5)
              continue; // a code position holds each side on one rank
            code.append("KB").append(std::size_t(bp), 'P');
            StateInfo st;
            const Key k = Position().set(code, WHITE, &st).material_key();
            auto [it, inserted] = bySlot.emplace(k & 8191, code);
            if (!inserted)
              codeA = it->second, codeB = code;
          }
  ASSERT_FALSE(codeB.empty());

  StateInfo sa, sb;
  Position a, b;
  a.set(codeA, WHITE, &sa);
  b.set(codeB, WHITE, &sb);
  ASSERT_NE(a.material_key(), b.material_key());

  Material::Table fresh;
  Material::Entry* ea = Material::probe(a, fresh);
  const int phaseA = ea->game_phase();
  const Score imbalanceA = ea->imbalance();

  Material::Entry* eb = Material::probe(b, fresh);
  EXPECT_EQ(eb, ea);
  EXPECT_EQ(eb->key, b.material_key());

  Material::Entry* again = Material::probe(a, fresh);
  EXPECT_EQ(again->key, a.material_key());
  EXPECT_EQ(again->game_phase(), phaseA);
  EXPECT_EQ(again->imbalance(), imbalanceA);
}

} // namespace
