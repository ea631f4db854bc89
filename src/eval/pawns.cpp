#include "eval/pawns.h"

#include <algorithm>
#include <cstdio>

#include "board/bitboard.h"
#include "board/position.h"

namespace Torvane {

namespace {

constexpr Score S(int mg, int eg) { return make_score(mg, eg); }

// Structure weights
constexpr Score DoubledEarly = S(20, 7);
constexpr Score Doubled = S(13, 51);
constexpr Score Backward = S(9, 22);
constexpr Score WeakUnopposed = S(13, 24);
constexpr Score Isolated = S(3, 15);
constexpr Score WeakLever = S(4, 58);
constexpr int SupportBonus = 22;

// Shelter weights
constexpr Score ShelterBase = S(5, 5);
constexpr Score KingPawnDistance = S(0, 16);

// Connected pawn bonus by relative rank.
constexpr int Connected[RankNB] = {0, 5, 7, 11, 23, 48, 87, 0};

// Pawn blocked by an enemy pawn on relative ranks 5 and 6 (index rank - Rank5).
constexpr Score BlockedPawn[2] = {S(-17, -6), S(-9, 2)};

// Own pawn in front of the king, by edge distance of the file and relative rank
// (0 = no pawn on that file).
constexpr int ShelterStrength[4][RankNB] = {
    {-5, 82, 92, 54, 36, 22, 28, 0},
    {-44, 63, 33, -50, -30, -12, -62, 0},
    {-11, 77, 22, -6, 31, 8, -45, 0},
    {-39, -12, -29, -50, -43, -68, -164, 0},
};

// Enemy pawn storming the king that no own pawn blocks, by edge distance and rank.
constexpr int UnblockedStorm[4][RankNB] = {
    {87, -288, -168, 96, 47, 44, 46, 0},
    {42, -25, 120, 45, 34, -9, 24, 0},
    {-8, 51, 167, 35, -4, -16, -12, 0},
    {-17, -13, 100, 4, 9, -16, -31, 0},
};

// Enemy pawn stopped directly in front of an own shelter pawn, by its rank.
constexpr Score BlockedStorm[RankNB] = {S(0, 0),  S(0, 0),  S(75, 78), S(-8, 16),
                                        S(-6, 10), S(-6, 6), S(0, 2),   S(0, 0)};

// [our side has no pawn on the king's file][their side has none]
constexpr Score KingOnFile[2][2] = {{S(-21, 10), S(-7, 1)}, {S(0, -3), S(9, -4)}};

// Ranks on and behind s for colour c.
inline Bitboard ranks_not_in_front(Color c, Square s) { return ~forward_ranks_bb(c, s); }

template <Color Us>
Score evaluate(const Position& pos, Pawns::Entry* e) {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawn_push(Us);
  constexpr Direction Down = pawn_push(Them);

  const Bitboard ourPawns = pos.pieces(Us, PAWN);
  const Bitboard theirPawns = pos.pieces(Them, PAWN);

  e->passed[Us] = 0;
  e->kingSquare[Us] = SquareNone;
  e->attacks[Us] = e->attackSpan[Us] = pawn_attacks_bb<Us>(ourPawns);

  const Bitboard blockers = theirPawns | pawn_double_attacks_bb<Them>(theirPawns);
  e->blockedCount += popcount(shift<Up>(ourPawns) & blockers);

  // Our pawns whose advance square holds or is attacked by an enemy pawn.
  const Bitboard fixed = shift<Down>(theirPawns | pawn_attacks_bb<Them>(theirPawns)) & ourPawns;

  Score score = ScoreZero;
  Bitboard b = ourPawns;
  while (b) {
    const Square s = pop_lsb(b);
    const Rank r = relative_rank(Us, s);

    const Bitboard opposed = theirPawns & forward_file_bb(Us, s);
    const Bitboard blocked = theirPawns & (s + Up);
    const Bitboard stoppers = theirPawns & passed_pawn_span(Us, s);
    const Bitboard lever = theirPawns & pawn_attacks_bb(Us, s);
    const Bitboard leverPush = theirPawns & pawn_attacks_bb(Us, s + Up);
    const bool doubled = ourPawns & (s - Up);
    const Bitboard neighbours = ourPawns & adjacent_files_bb(s);
    const Bitboard phalanx = neighbours & rank_bb(s);
    const Bitboard support = neighbours & rank_bb(s - Up);

    if (doubled && !fixed) score -= DoubledEarly;

    const bool backward =
        !(neighbours & ranks_not_in_front(Us, s)) && (leverPush | blocked);

    if (!backward && !blocked) e->attackSpan[Us] |= pawn_attack_span(Us, s);

    bool passed = stoppers == lever ||
                  (stoppers == leverPush && popcount(phalanx) >= popcount(leverPush)) ||
                  (stoppers == blocked && r >= Rank5 && (shift<Up>(support) & ~blockers));
    passed &= !(forward_file_bb(Us, s) & ourPawns);
    if (passed) e->passed[Us] |= s;

    if (support | phalanx) {
      const int v = Connected[r] * (2 + bool(phalanx) - bool(opposed)) + SupportBonus * popcount(support);
      score += make_score(v, v * (r - 2) / 4);
    } else if (!neighbours) {
      if (opposed && (ourPawns & forward_file_bb(Them, s)) && !(theirPawns & adjacent_files_bb(s)))
        score -= Doubled;
      else
        score -= Isolated + WeakUnopposed * !opposed;
    } else if (backward) {
      score -= Backward + WeakUnopposed * (!opposed && bool(~(FileABB | FileHBB) & s));
    }

    if (!support) score -= Doubled * doubled + WeakLever * more_than_one(lever);

    if (blocked && r >= Rank5) score += BlockedPawn[r - Rank5];
  }

  return score;
}

// Shelter and storm around the king standing (or about to stand) on ksq.
template <Color Us>
Score shelter(const Position& pos, const Pawns::Entry* e, Square ksq) {
  constexpr Color Them = ~Us;

  const Bitboard near = pos.pieces(PAWN) & ~forward_ranks_bb(Them, ksq);
  const Bitboard ours = near & pos.pieces(Us) & ~e->attacks[Them];
  const Bitboard theirs = near & pos.pieces(Them);

  Score bonus = ShelterBase;
  const File center = std::clamp(file_of(ksq), FileB, FileG);
  for (File f = File(center - 1); f <= File(center + 1); ++f) {
    Bitboard b = ours & file_bb(f);
    // The pawn nearest to our own back rank.
    const int ourRank = b ? relative_rank(Us, Us == WHITE ? lsb(b) : msb(b)) : 0;
    b = theirs & file_bb(f);
    const int theirRank = b ? relative_rank(Us, Us == WHITE ? lsb(b) : msb(b)) : 0;

    const int d = edge_distance(f);
    bonus += make_score(ShelterStrength[d][ourRank], 0);
    if (ourRank && ourRank == theirRank - 1)
      bonus -= BlockedStorm[theirRank];
    else
      bonus -= make_score(UnblockedStorm[d][theirRank], 0);
  }

  bonus -= KingOnFile[!(pos.pieces(Us, PAWN) & file_bb(ksq))][!(pos.pieces(Them, PAWN) & file_bb(ksq))];
  return bonus;
}

}  // namespace

namespace Pawns {

Table::Table() : entries(static_cast<Entry*>(std::calloc(Size, sizeof(Entry)))) {
  if (!entries) {
    std::fprintf(stderr, "Failed to allocate the pawn hash table.\n");
    std::exit(1);
  }
}

Table::Table(std::nothrow_t) : entries(static_cast<Entry*>(std::calloc(Size, sizeof(Entry)))) {}

Entry* probe(const Position& pos, Table& table) {
  const Key key = pos.pawn_key();
  Entry* e = table[key];
  if (e->key == key) return e;

  e->key = key;
  e->blockedCount = 0;
  e->score[WHITE] = evaluate<WHITE>(pos, e);
  e->score[BLACK] = evaluate<BLACK>(pos, e);
  return e;
}

template <Color Us>
Score Entry::king_safety(const Position& pos) {
  const Square ksq = pos.square<KING>(Us);
  if (kingSquare[Us] == ksq && castling[Us] == pos.castling_rights(Us)) return kingShelter[Us];
  return kingShelter[Us] = do_king_safety<Us>(pos);
}

template <Color Us>
Score Entry::do_king_safety(const Position& pos) {
  const Square ksq = pos.square<KING>(Us);
  kingSquare[Us] = ksq;
  castling[Us] = pos.castling_rights(Us);

  Score best = shelter<Us>(pos, this, ksq);

  // A king that may still castle is credited with the better of its shelters.
  if (pos.can_castle(Us & KingSide)) {
    const Score s = shelter<Us>(pos, this, relative_square(Us, G1));
    if (mg_value(s) > mg_value(best)) best = s;
  }
  if (pos.can_castle(Us & QueenSide)) {
    const Score s = shelter<Us>(pos, this, relative_square(Us, C1));
    if (mg_value(s) > mg_value(best)) best = s;
  }

  Bitboard pawns = pos.pieces(Us, PAWN);
  int minDist = 6;
  if (pawns & attacks_bb<KING>(ksq))
    minDist = 1;
  else
    while (pawns) minDist = std::min(minDist, distance(ksq, pop_lsb(pawns)));

  return best - KingPawnDistance * minDist;
}

template Score Entry::king_safety<WHITE>(const Position&);
template Score Entry::king_safety<BLACK>(const Position&);
template Score Entry::do_king_safety<WHITE>(const Position&);
template Score Entry::do_king_safety<BLACK>(const Position&);

}  // namespace Pawns
}  // namespace Torvane
