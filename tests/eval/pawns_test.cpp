#include <gtest/gtest.h>

#include <string>

#include "eval_fixture.h"

using namespace Torvane;
using namespace Torvane::Test;

namespace {

// The structure weights, written out so that each expectation below reads as
// the sum of the terms it should contain.
constexpr Score DoubledEarly = S(20, 7);
constexpr Score Doubled = S(13, 51);
constexpr Score Backward = S(9, 22);
constexpr Score WeakUnopposed = S(13, 24);
constexpr Score Isolated = S(3, 15);
constexpr Score WeakLever = S(4, 58);
constexpr Score BlockedRank5 = S(-17, -6);

// Connected bonus for value v on relative rank r.
constexpr Score connected(int v, int r) { return S(v, v * (r - 2) / 4); }

// Plain shifts: the cases are built before the board tables exist.
constexpr Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list) b |= Bitboard(1) << s;
  return b;
}

struct StructureCase {
  const char* name;
  const char* fen;
  Score white, black;
  Bitboard passedWhite, passedBlack;
  int blocked;
};

TEST(PawnStructure, HandCheckedCases) {
  const StructureCase cases[] = {
      // e3: no neighbours, opposed by e6, own pawn behind and no enemy pawn on d/f
      // (the doubled-isolated branch), doubled without support, and doubled with
      // nothing fixed; e2: isolated but opposed.
      {"e2 e3 against e6", "k7/8/4p3/8/8/4P3/4P3/K7 w - - 0 1",
       -Doubled - Doubled - DoubledEarly - Isolated, -Isolated, 0, 0, 0},
      // Phalanx on the fifth rank, unopposed: 23 * (2 + 1 - 0) = 69 each, eg 69 * 2 / 4.
      {"d5 e5 phalanx", "k7/8/8/3PP3/8/8/8/K7 w - - 0 1",
       connected(23 * 3, 4) + connected(23 * 3, 4), S(0, 0), squares({D5, E5}), 0, 0},
      // d3 has no neighbour level with or behind it and c5 attacks its push square:
      // backward and unopposed. e4 is supported by d3: 11 * 2 + 22 * 1 and passed.
      // c5 is isolated and unopposed.
      {"backward d3", "7k/8/8/2p5/4P3/3P4/8/7K w - - 0 1",
       -Backward - WeakUnopposed + connected(11 * 2 + 22, 3), -Isolated - WeakUnopposed,
       squares({E4}), 0, 0},
      // d4 is hit by two levers and has no support; its stoppers are exactly its
      // levers, so it is a candidate, as are c5 and e5 for the same reason.
      {"weak lever d4", "7k/8/8/2p1p3/3P4/8/8/7K w - - 0 1",
       -Isolated - WeakUnopposed - WeakLever, 2 * (-Isolated - WeakUnopposed), squares({D4}),
       squares({C5, E5}), 0},
      // Rammed pawns: both count as blocked, White's is on its fifth rank.
      {"rammed e5 e6", "7k/8/4p3/4P3/8/8/8/7K w - - 0 1", -Isolated + BlockedRank5, -Isolated,
       0, 0, 2},
      {"lone a2", "k7/8/8/8/8/8/P7/7K w - - 0 1", -Isolated - WeakUnopposed, S(0, 0),
       squares({A2}), 0, 0},
  };

  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(c.fen);
    Pawns::Table table;
    const Pawns::Entry* e = Pawns::probe(b.pos, table);
    EXPECT_TRUE(same_score(e->pawn_score(WHITE), c.white));
    EXPECT_TRUE(same_score(e->pawn_score(BLACK), c.black));
    EXPECT_EQ(e->passed_pawns(WHITE), c.passedWhite);
    EXPECT_EQ(e->passed_pawns(BLACK), c.passedBlack);
    EXPECT_EQ(e->passed_count(), popcount(c.passedWhite | c.passedBlack));
    EXPECT_EQ(e->blocked_count(), c.blocked);
    EXPECT_EQ(e->pawn_attacks(WHITE), pawn_attacks_bb<WHITE>(b.pos.pieces(WHITE, PAWN)));
    EXPECT_EQ(e->pawn_attacks(BLACK), pawn_attacks_bb<BLACK>(b.pos.pieces(BLACK, PAWN)));
  }
}

TEST(PawnStructure, AttackSpanSkipsBackwardAndBlockedPawns) {
  // d3 is backward: its span is only what it attacks now. e4 is free: everything
  // in front of it on the d and f files.
  Board b("7k/8/8/2p5/4P3/3P4/8/7K w - - 0 1");
  Pawns::Table table;
  const Pawns::Entry* e = Pawns::probe(b.pos, table);
  const Bitboard expected = pawn_attacks_bb(WHITE, D3) | pawn_attack_span(WHITE, E4);
  EXPECT_EQ(e->attack_span(WHITE), expected);

  // A rammed pawn keeps only its current attacks.
  Board r("7k/8/4p3/4P3/8/8/8/7K w - - 0 1");
  const Pawns::Entry* er = Pawns::probe(r.pos, table);
  EXPECT_EQ(er->attack_span(WHITE), pawn_attacks_bb(WHITE, E5));
}

TEST(PawnTable, ProbeFillsOnceAndRefillsOnNewKey) {
  Pawns::Table table;
  Board a("k7/8/4p3/8/8/4P3/4P3/K7 w - - 0 1");
  Pawns::Entry* e = Pawns::probe(a.pos, table);
  EXPECT_EQ(e->key, a.pos.pawn_key());
  EXPECT_EQ(e, table[a.pos.pawn_key()]);
  EXPECT_EQ(e->kingSquare[WHITE], SquareNone);

  // Same pawns, different pieces: the same slot, not recomputed.
  Board same("k7/8/4p3/8/8/4P3/4P3/K5R1 w - - 0 1");
  e->score[WHITE] = S(1, 2);
  EXPECT_EQ(Pawns::probe(same.pos, table), e);
  EXPECT_TRUE(same_score(e->pawn_score(WHITE), S(1, 2)));
}

// Shelter pieces, written out for kings without pawns.
constexpr int SS[4][1] = {{-5}, {-44}, {-11}, {-39}};   // ShelterStrength[d][0]
constexpr int US[4][1] = {{87}, {42}, {-8}, {-17}};     // UnblockedStorm[d][0]
constexpr Score NoPawnsOnFile = S(9, -4);              // KingOnFile[1][1]

TEST(KingShelter, WithoutPawns) {
  // Files d, e, f have edge distances 3, 3, 2; files a, b, c (king on a-file,
  // centre clamped to b) and f, g, h have 0, 1, 2. minDist 6 costs S(0, 96).
  const Score centre = S(5, 5) + S(SS[3][0] + SS[3][0] + SS[2][0], 0) -
                       S(US[3][0] + US[3][0] + US[2][0], 0) - NoPawnsOnFile - S(0, 16 * 6);
  const Score edge = S(5, 5) + S(SS[0][0] + SS[1][0] + SS[2][0], 0) -
                     S(US[0][0] + US[1][0] + US[2][0], 0) - NoPawnsOnFile - S(0, 16 * 6);

  struct Case {
    const char* fen;
    Score white;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", centre},
      {"4k3/8/8/8/8/8/8/K7 w - - 0 1", edge},
      {"4k3/8/8/8/8/8/8/7K w - - 0 1", edge},
      {"4k3/8/8/8/8/8/K7/8 w - - 0 1", edge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Board b(c.fen);
    Pawns::Table table;
    Pawns::Entry* e = Pawns::probe(b.pos, table);
    EXPECT_TRUE(same_score(e->king_safety<WHITE>(b.pos), c.white));
    EXPECT_TRUE(same_score(e->king_safety<BLACK>(b.pos), centre));
  }
}

TEST(KingShelter, CastlingRightCreditsTheCastledShelter) {
  // With the short right the king on e1 gets the g1 shelter (pawns f2 g2 h2 are
  // adjacent to both squares, so minDist is 1 either way).
  Board castle("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
  Board castled("4k3/8/8/8/8/8/5PPP/6KR w - - 0 1");
  Board stuck("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");

  Pawns::Table t1, t2, t3;
  const Score withRight = Pawns::probe(castle.pos, t1)->king_safety<WHITE>(castle.pos);
  const Score onG1 = Pawns::probe(castled.pos, t2)->king_safety<WHITE>(castled.pos);
  const Score onE1 = Pawns::probe(stuck.pos, t3)->king_safety<WHITE>(stuck.pos);
  EXPECT_TRUE(same_score(withRight, onG1));
  EXPECT_GT(mg_value(onG1), mg_value(onE1));
}

TEST(KingShelter, CacheFollowsKingSquareAndCastlingRights) {
  // All three share one pawn key, so they share one slot of the table.
  Board castle("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
  Board stuck("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
  Board moved("4k3/8/8/8/8/8/5PPP/3K3R w - - 0 1");
  ASSERT_EQ(castle.pos.pawn_key(), stuck.pos.pawn_key());

  auto fresh = [](const Position& pos) {
    Pawns::Table t;
    return Pawns::probe(pos, t)->king_safety<WHITE>(pos);
  };

  Pawns::Table shared;
  Pawns::Entry* e = Pawns::probe(castle.pos, shared);
  const Score first = e->king_safety<WHITE>(castle.pos);
  EXPECT_EQ(e->kingSquare[WHITE], E1);
  EXPECT_EQ(e->castling[WHITE], WhiteOO);

  EXPECT_EQ(Pawns::probe(stuck.pos, shared), e);
  const Score second = e->king_safety<WHITE>(stuck.pos);
  EXPECT_TRUE(same_score(second, fresh(stuck.pos)));
  EXPECT_NE(first, second);

  EXPECT_EQ(Pawns::probe(moved.pos, shared), e);
  EXPECT_TRUE(same_score(e->king_safety<WHITE>(moved.pos), fresh(moved.pos)));
  EXPECT_EQ(e->kingSquare[WHITE], D1);

  // A stale cached value is returned as long as king and rights are unchanged.
  e->kingShelter[WHITE] = S(7, 7);
  EXPECT_TRUE(same_score(e->king_safety<WHITE>(moved.pos), S(7, 7)));
}

TEST(KingShelter, PawnDistance) {
  // Nearest own pawn three squares away: minDist 3 instead of 1 or 6.
  Board near("4k3/8/8/8/8/8/5P2/4K3 w - - 0 1");
  Board far("4k3/8/8/8/5P2/8/8/4K3 w - - 0 1");
  Pawns::Table t1, t2;
  const Score n = Pawns::probe(near.pos, t1)->do_king_safety<WHITE>(near.pos);
  const Score f = Pawns::probe(far.pos, t2)->do_king_safety<WHITE>(far.pos);
  // The f4 pawn is in front of the king on f: its shelter differs too, so only
  // the endgame half (distance and the shelter's eg parts) is compared here.
  // near: f2 adjacent -> minDist 1; far: distance(e1, f4) = 3.
  const int shelterEgNear = eg_value(n) + 16 * 1;
  const int shelterEgFar = eg_value(f) + 16 * 3;
  EXPECT_EQ(shelterEgNear, shelterEgFar);
}

}  // namespace
