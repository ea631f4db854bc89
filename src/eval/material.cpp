#include "eval/material.h"

#include <algorithm>
#include <cstring>

#include "board/bitboard.h"
#include "board/position.h"

namespace Torvane {

namespace {

#define S(mg, eg) make_score(mg, eg)

// Kinds in the order: bishop pair, pawn, knight, bishop, rook, queen.
// Coefficients of our own counts (lower triangle, column <= row).
constexpr Score ImbalanceOurs[6][6] = {
    {S(1419, 1455)},
    {S(101, 28), S(37, 39)},
    {S(57, 64), S(249, 187), S(-49, -62)},
    {S(0, 0), S(118, 137), S(10, 27), S(0, 0)},
    {S(-63, -68), S(-5, 3), S(100, 81), S(132, 118), S(-246, -244)},
    {S(-210, -211), S(37, 14), S(147, 141), S(161, 105), S(-158, -174), S(-9, -31)}};

// Our counts against the opponent's (column < row).
constexpr Score ImbalanceTheirs[6][6] = {
    {},
    {S(33, 30)},
    {S(46, 18), S(106, 84)},
    {S(75, 35), S(59, 44), S(60, 15)},
    {S(26, 35), S(6, 22), S(38, 39), S(-12, -2)},
    {S(97, 93), S(100, 163), S(-58, -91), S(112, 192), S(276, 225)}};

#undef S

// Second-degree polynomial in the piece counts. Each half is summed in a plain
// int: with many promoted pieces a half can pass what 16 bits hold, where a
// packed sum would overflow and come back with the wrong sign. Below that the
// two ways give the same numbers.
struct HalfSums {
  int mg = 0, eg = 0;
};

HalfSums imbalance(const int pieceCount[2][6], Color us) {
  const Color them = ~us;
  HalfSums bonus;

  for (int i = 0; i < 6; ++i) {
    if (!pieceCount[us][i])
      continue;

    int mg = 0, eg = 0;
    for (int j = 0; j <= i; ++j) {
      mg += mg_value(ImbalanceOurs[i][j]) * pieceCount[us][j];
      eg += eg_value(ImbalanceOurs[i][j]) * pieceCount[us][j];
    }
    for (int j = 0; j < i; ++j) {
      mg += mg_value(ImbalanceTheirs[i][j]) * pieceCount[them][j];
      eg += eg_value(ImbalanceTheirs[i][j]) * pieceCount[them][j];
    }

    bonus.mg += mg * pieceCount[us][i];
    bonus.eg += eg * pieceCount[us][i];
  }

  return bonus;
}

// Nothing but the king left.
bool is_bare_king(const Position& pos, Color c) { return !more_than_one(pos.pieces(c)); }

// Bishops of one square colour and pawns, nothing else.
bool is_KBPsK(const Position& pos, Color c) {
  const Bitboard bishops = pos.pieces(c, BISHOP);
  return !pos.count<QUEEN>(c) && !pos.count<ROOK>(c) && !pos.count<KNIGHT>(c) && bishops
         && (!(bishops & DarkSquares) || !(bishops & ~DarkSquares)) && pos.count<PAWN>(c) >= 1;
}

// A lone queen against a rook and pawns.
bool is_KQKRPs(const Position& pos, Color c) {
  return !pos.count<PAWN>(c) && pos.non_pawn_material(c) == QueenValueMg
         && pos.count<ROOK>(~c) == 1 && pos.count<PAWN>(~c) >= 1;
}

} // namespace

Material::Entry* Material::probe(const Position& pos, Table& table) {
  const Key key = pos.material_key();
  Entry* e = table[key];

  if (e->key == key)
    return e;

  std::memset(static_cast<void*>(e), 0, sizeof(Entry));
  e->key = key;
  e->factor[WHITE] = e->factor[BLACK] = std::uint8_t(ScaleFactorNormal);

  const Value npm = std::clamp(pos.non_pawn_material(WHITE) + pos.non_pawn_material(BLACK),
                               EndgameLimit, MidgameLimit);
  e->gamePhase = std::int16_t(((npm - EndgameLimit) * 128) / (MidgameLimit - EndgameLimit));

  // A specialised evaluator replaces the whole evaluation.
  if ((e->valueFunction = Endgames::probe<Value>(key)) != nullptr)
    return e;

  for (Color c : {WHITE, BLACK})
    if (is_bare_king(pos, ~c) && pos.non_pawn_material(c) >= KnightValueMg) {
      e->valueFunction = &Endgames::EvaluateKXK[c];
      return e;
    }

  // A scaler tied to this exact material; the default factors stay normal.
  if (const EndgameBase<ScaleFactor>* sf = Endgames::probe<ScaleFactor>(key)) {
    e->scaleFunction[sf->strongSide] = sf;
    return e;
  }

  for (Color c : {WHITE, BLACK}) {
    if (is_KBPsK(pos, c))
      e->scaleFunction[c] = &Endgames::ScaleKBPsK[c];
    else if (is_KQKRPs(pos, c))
      e->scaleFunction[c] = &Endgames::ScaleKQKRPs[c];
  }

  // Pawn endings.
  if (pos.non_pawn_material() == 0 && pos.pieces(PAWN)) {
    if (!pos.count<PAWN>(BLACK))
      e->scaleFunction[WHITE] = &Endgames::ScaleKPsK[WHITE];
    else if (!pos.count<PAWN>(WHITE))
      e->scaleFunction[BLACK] = &Endgames::ScaleKPsK[BLACK];
    else if (pos.count<PAWN>(WHITE) == 1 && pos.count<PAWN>(BLACK) == 1) {
      e->scaleFunction[WHITE] = &Endgames::ScaleKPKP[WHITE];
      e->scaleFunction[BLACK] = &Endgames::ScaleKPKP[BLACK];
    }
  }

  // Without pawns a small material edge is rarely enough to win. (When both
  // sides have pawns this changes nothing.)
  for (Color c : {WHITE, BLACK}) {
    const Value us = pos.non_pawn_material(c), them = pos.non_pawn_material(~c);
    if (!pos.count<PAWN>(c) && us - them <= BishopValueMg)
      e->factor[c] = std::uint8_t(us < RookValueMg ? ScaleFactorDraw : them <= BishopValueMg ? 4 : 14);
  }

  // Kinds: bishop pair, pawn, knight, bishop, rook, queen.
  const int pieceCount[2][6] = {
      {pos.count<BISHOP>(WHITE) > 1, pos.count<PAWN>(WHITE), pos.count<KNIGHT>(WHITE),
       pos.count<BISHOP>(WHITE), pos.count<ROOK>(WHITE), pos.count<QUEEN>(WHITE)},
      {pos.count<BISHOP>(BLACK) > 1, pos.count<PAWN>(BLACK), pos.count<KNIGHT>(BLACK),
       pos.count<BISHOP>(BLACK), pos.count<ROOK>(BLACK), pos.count<QUEEN>(BLACK)}};

  const HalfSums w = imbalance(pieceCount, WHITE), b = imbalance(pieceCount, BLACK);
  e->imbalanceScore = make_score((w.mg - b.mg) / 16, (w.eg - b.eg) / 16);

  return e;
}

} // namespace Torvane
