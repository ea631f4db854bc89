#include "eval/endgame.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"

namespace Torvane {

namespace {

// Drives the weak king towards the edge: 90 in a corner, falling off quadratically.
int push_to_edge(Square s) {
  const int fe = edge_distance(file_of(s)), re = edge_distance(rank_of(s));
  return 90 - (7 * fe * fe) / 2 - (7 * re * re) / 2;
}

// Draws the strong king towards the weak one.
int push_close(Square s1, Square s2) { return 140 - 20 * distance(s1, s2); }

// Maps a square into the frame where the strong side is White and its single
// pawn stands on files a-d, the frame the KPK bitbase is stored in.
Square normalize(const Position& pos, Color strongSide, Square sq) {
  if (file_of(pos.square<PAWN>(strongSide)) >= FileE)
    sq = flip_file(sq);
  return strongSide == WHITE ? sq : flip_rank(sq);
}

bool single_bishop_colour(Bitboard bishops) {
  return !(bishops & DarkSquares) || !(bishops & ~DarkSquares);
}

template <typename T>
using Map = std::unordered_map<Key, std::unique_ptr<EndgameBase<T>>>;

Map<Value> ValueMap;
Map<ScaleFactor> ScaleMap;

template <typename T>
Map<T>& map();
template <>
Map<Value>& map<Value>() { return ValueMap; }
template <>
Map<ScaleFactor>& map<ScaleFactor>() { return ScaleMap; }

} // namespace

// Any mating material against a bare king: drive the king to the edge and
// bring ours close. Draws by stalemate are left to the search.
template <>
Value Endgame<KXK>::operator()(const Position& pos) const {
  if (pos.side_to_move() == weakSide && !MoveList<Legal>(pos).size())
    return ValueDraw;

  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);
  const Bitboard bishops = pos.pieces(strongSide, BISHOP);
  const Bitboard pawns = pos.pieces(strongSide, PAWN);
  const Value npm = pos.non_pawn_material(strongSide);
  const Value r = push_to_edge(weakKing) + push_close(strongKing, weakKing);

  auto known_win = [](Value v) { return std::min(v, Value(9552)) + ValueKnownWin; };

  Value result;
  if (pos.count<QUEEN>(strongSide) || pos.count<ROOK>(strongSide) || pos.count<KNIGHT>(strongSide) > 2
      || (pos.count<KNIGHT>(strongSide) && pos.count<BISHOP>(strongSide))
      || !single_bishop_colour(bishops))
    result = known_win(r + npm);

  else if (!pawns)
    return ValueDraw;

  else if (pos.count<KNIGHT>(strongSide) || (pawns & ~(FileABB | FileHBB)))
    result = known_win(r + PawnValueEg * popcount(pawns) + npm);

  // Bishops of one colour and rook pawns only: the wrong corner is a fortress.
  else {
    result = known_win(r + npm + PawnValueEg);
    if (!(pawns & ~FileABB) || !(pawns & ~FileHBB)) {
      const Square queening = relative_square(strongSide, make_square(file_of(lsb(pawns)), Rank8));
      if (opposite_colors(queening, lsb(bishops))) {
        if (distance(weakKing, queening) <= 1)
          return ValueDraw;
        result = r;
      }
    }
  }

  return strongSide == pos.side_to_move() ? result : -result;
}

// Two knights cannot force mate.
template <>
Value Endgame<KNNK>::operator()(const Position&) const {
  return ValueDraw;
}

// Two knights against a pawn: the pawn lifts stalemate, so mating chances
// grow when the weak king is on the edge and the pawn far from promotion.
template <>
Value Endgame<KNNKP>::operator()(const Position& pos) const {
  const Value result = PawnValueEg + 2 * push_to_edge(pos.square<KING>(weakSide))
                       - 10 * relative_rank(weakSide, pos.square<PAWN>(weakSide));
  return strongSide == pos.side_to_move() ? result : -result;
}

// Bishop and knight: the weak king is driven into a corner of the bishop's colour.
template <>
Value Endgame<KBNK>::operator()(const Position& pos) const {
  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);
  const Square bishop = pos.square<BISHOP>(strongSide);

  // Light-squared bishop: mirror so that a1/h8 stand for its corners.
  const Square k = opposite_colors(bishop, A1) ? flip_file(weakKing) : weakKing;

  const int toCorner = 7 - int(file_of(k)) - int(rank_of(k));
  const Value result = 13660 - 20 * distance(strongKing, weakKing) + 420 * std::abs(toCorner);

  return strongSide == pos.side_to_move() ? result : -result;
}

// King and pawn against king: exact, from the bitbase.
template <>
Value Endgame<KPK>::operator()(const Position& pos) const {
  const Square strongKing = normalize(pos, strongSide, pos.square<KING>(strongSide));
  const Square strongPawn = normalize(pos, strongSide, pos.square<PAWN>(strongSide));
  const Square weakKing = normalize(pos, strongSide, pos.square<KING>(weakSide));
  const Color us = strongSide == pos.side_to_move() ? WHITE : BLACK;

  if (!Bitbases::probe(strongKing, strongPawn, weakKing, us))
    return ValueDraw;

  const Value result = ValueKnownWin + PawnValueEg + Value(rank_of(strongPawn));
  return strongSide == pos.side_to_move() ? result : -result;
}

// Rook against pawn: a win unless the weak king escorts the pawn and ours is
// far away; then the race decides.
template <>
Value Endgame<KRKP>::operator()(const Position& pos) const {
  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);
  const Square strongRook = pos.square<ROOK>(strongSide);
  const Square weakPawn = pos.square<PAWN>(weakSide);
  const Square queening = make_square(file_of(weakPawn), relative_rank(weakSide, Rank8));
  const Square pawnStep = weakPawn + pawn_push(weakSide);
  const bool strongToMove = pos.side_to_move() == strongSide;

  Value result;

  // Our king is in front of the pawn.
  if (forward_file_bb(strongSide, strongKing) & weakPawn)
    result = RookValueEg - distance(strongKing, weakPawn);

  // The weak king is too far from both the pawn and our rook.
  else if (distance(weakKing, weakPawn) >= 3 + !strongToMove && distance(weakKing, strongRook) >= 3)
    result = RookValueEg - distance(strongKing, weakPawn);

  // The pawn is far advanced, escorted, and our king is far away: close to a draw.
  else if (relative_rank(strongSide, weakKing) <= Rank3 && distance(weakKing, weakPawn) == 1
           && relative_rank(strongSide, strongKing) >= Rank4
           && distance(strongKing, weakPawn) > 2 + strongToMove)
    result = Value(80) - 8 * distance(strongKing, weakPawn);

  else
    result = Value(200)
             - 8 * (distance(strongKing, pawnStep) - distance(weakKing, pawnStep)
                    - distance(weakPawn, queening));

  return strongToMove ? result : -result;
}

// Rook against bishop: usually a draw, slightly better with the king on the edge.
template <>
Value Endgame<KRKB>::operator()(const Position& pos) const {
  const Value result = push_to_edge(pos.square<KING>(weakSide));
  return strongSide == pos.side_to_move() ? result : -result;
}

// Rook against knight: better the further the knight is from its king.
template <>
Value Endgame<KRKN>::operator()(const Position& pos) const {
  const Square weakKing = pos.square<KING>(weakSide);
  const Square weakKnight = pos.square<KNIGHT>(weakSide);
  const Value result = push_to_edge(weakKing) + 20 * distance(weakKing, weakKnight) - 20;
  return strongSide == pos.side_to_move() ? result : -result;
}

// Queen against pawn: a win, unless a bishop or rook pawn on the seventh with
// its king beside it holds the draw.
template <>
Value Endgame<KQKP>::operator()(const Position& pos) const {
  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);
  const Square pawn = pos.square<PAWN>(weakSide);

  Value result = push_close(strongKing, weakKing);

  if (relative_rank(weakSide, pawn) != Rank7 || distance(weakKing, pawn) != 1
      || !((FileABB | FileCBB | FileFBB | FileHBB) & pawn))
    result += QueenValueEg - PawnValueEg;

  return strongSide == pos.side_to_move() ? result : -result;
}

// Queen against rook: a win, the weak king driven to the edge.
template <>
Value Endgame<KQKR>::operator()(const Position& pos) const {
  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);
  const Value result =
      QueenValueEg - RookValueEg + push_to_edge(weakKing) + push_close(strongKing, weakKing);
  return strongSide == pos.side_to_move() ? result : -result;
}

// Bishops of one colour and pawns: the wrong rook pawn, and the blocked b/g
// pawn fortress.
template <>
ScaleFactor Endgame<KBPsK>::operator()(const Position& pos) const {
  // The material slot that chose this scaler is shared by every position with
  // the same piece counts, whatever the colours of their bishops: a second
  // bishop on the other colour covers both corners, so nothing applies.
  if (!single_bishop_colour(pos.pieces(strongSide, BISHOP)))
    return ScaleFactorNone;

  const Bitboard strongPawns = pos.pieces(strongSide, PAWN);
  const Bitboard allPawns = pos.pieces(PAWN);
  const Square strongBishop = lsb(pos.pieces(strongSide, BISHOP));
  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);

  if (!(strongPawns & ~FileABB) || !(strongPawns & ~FileHBB)) {
    const Square queening = relative_square(strongSide, make_square(file_of(lsb(strongPawns)), Rank8));
    if (opposite_colors(queening, strongBishop) && distance(queening, weakKing) <= 1)
      return ScaleFactorDraw;
  }

  if ((!(allPawns & ~FileBBB) || !(allPawns & ~FileGBB)) && pos.non_pawn_material(weakSide) == 0
      && pos.count<PAWN>(weakSide) >= 1) {
    // The weak pawn furthest from promotion, as seen from the strong side.
    const Square weakPawn = frontmost_sq(strongSide, pos.pieces(weakSide, PAWN));

    if (relative_rank(strongSide, weakPawn) == Rank7
        && (strongPawns & (weakPawn + pawn_push(weakSide)))
        && (opposite_colors(strongBishop, weakPawn) || !more_than_one(strongPawns))) {
      const int strongKingDist = distance(weakPawn, strongKing);
      const int weakKingDist = distance(weakPawn, weakKing);

      if (relative_rank(strongSide, weakKing) >= Rank7 && weakKingDist <= 2
          && weakKingDist <= strongKingDist)
        return ScaleFactorDraw;
    }
  }

  return ScaleFactorNone;
}

// Lone queen against rook and pawns: the rook behind a pawn next to its king
// holds a fortress.
template <>
ScaleFactor Endgame<KQKRPs>::operator()(const Position& pos) const {
  const Square weakKing = pos.square<KING>(weakSide);
  const Bitboard fortress = weakSide == WHITE ? 0x4242424242427E42ULL : 0x427E424242424242ULL;

  if (pos.pieces(weakSide, PAWN) & attacks_bb<KING>(weakKing) & fortress)
    return ScaleFactorDraw;

  return ScaleFactorNone;
}

// Rook and pawn against rook: the known drawing set-ups (Philidor, the
// defending king in front, the rook behind the a-pawn) and the winning races.
template <>
ScaleFactor Endgame<KRPKR>::operator()(const Position& pos) const {
  const Square strongKing = normalize(pos, strongSide, pos.square<KING>(strongSide));
  const Square weakKing = normalize(pos, strongSide, pos.square<KING>(weakSide));
  const Square strongRook = normalize(pos, strongSide, pos.square<ROOK>(strongSide));
  const Square weakRook = normalize(pos, strongSide, pos.square<ROOK>(weakSide));
  const Square pawn = normalize(pos, strongSide, pos.square<PAWN>(strongSide));

  const File f = file_of(pawn);
  const Rank r = rank_of(pawn);
  const Square queening = make_square(f, Rank8);
  const int tempo = pos.side_to_move() == strongSide;

  // Philidor: the defending king on the queening square, the rook on the third.
  if (r <= Rank5 && distance(weakKing, queening) <= 1 && strongKing <= H5
      && (rank_of(weakRook) == Rank6 || (r <= Rank3 && rank_of(strongRook) != Rank6)))
    return ScaleFactorDraw;

  // The pawn on the sixth: the defending rook checks from behind.
  if (r == Rank6 && distance(weakKing, queening) <= 1 && rank_of(strongKing) + tempo <= Rank6
      && (rank_of(weakRook) == Rank1 || (!tempo && distance<File>(weakRook, pawn) >= 3)))
    return ScaleFactorDraw;

  if (r >= Rank6 && weakKing == queening && rank_of(weakRook) == Rank1
      && (!tempo || distance(strongKing, pawn) >= 2))
    return ScaleFactorDraw;

  // The rook in front of the a-pawn with the defending king on g7/h7.
  if (pawn == A7 && strongRook == A8 && (weakKing == H7 || weakKing == G7) && file_of(weakRook) == FileA
      && (rank_of(weakRook) <= Rank3 || file_of(strongKing) >= FileD || rank_of(strongKing) <= Rank5))
    return ScaleFactorDraw;

  // The defending king blocks the pawn and our pieces are far.
  if (r <= Rank5 && weakKing == pawn + North && distance(strongKing, pawn) - tempo >= 2
      && distance(strongKing, weakRook) - tempo >= 2)
    return ScaleFactorDraw;

  // Pawn on the seventh, rook behind it, our king wins the race.
  if (r == Rank7 && f != FileA && file_of(strongRook) == f && strongRook != queening
      && distance(strongKing, queening) < distance(weakKing, queening) - 2 + tempo
      && distance(strongKing, queening) < distance(weakKing, strongRook) + tempo)
    return ScaleFactor(128 - 2 * distance(strongKing, queening));

  // Rook behind the pawn and our king ahead of theirs.
  if (f != FileA && file_of(strongRook) == f && strongRook < pawn
      && distance(strongKing, queening) < distance(weakKing, queening) - 2 + tempo
      && distance(strongKing, pawn + North) < distance(weakKing, pawn + North) - 2 + tempo
      && (distance(weakKing, strongRook) + tempo >= 3
          || (distance(strongKing, queening) < distance(weakKing, strongRook) + tempo
              && distance(strongKing, pawn + North) < distance(weakKing, pawn) + tempo)))
    return ScaleFactor(128 - 8 * distance(pawn, queening) - 2 * distance(strongKing, queening));

  // The defending king in front of a pawn that has not gone far.
  if (r <= Rank4 && weakKing > pawn) {
    if (file_of(weakKing) == f)
      return ScaleFactor(10);
    if (distance<File>(weakKing, pawn) == 1 && distance(strongKing, weakKing) > 2)
      return ScaleFactor(24 - 2 * distance(strongKing, weakKing));
  }

  return ScaleFactorNone;
}

// Rook and rook pawn against bishop: drawish when the bishop controls the
// right squares.
template <>
ScaleFactor Endgame<KRPKB>::operator()(const Position& pos) const {
  if (!(pos.pieces(PAWN) & (FileABB | FileHBB)))
    return ScaleFactorNone;

  const Square strongKing = pos.square<KING>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);
  const Square bishop = pos.square<BISHOP>(weakSide);
  const Square pawn = pos.square<PAWN>(strongSide);
  const Rank rank = relative_rank(strongSide, pawn);
  const Direction push = pawn_push(strongSide);

  if (rank == Rank5 && !opposite_colors(bishop, pawn)) {
    const int d = distance(pawn + 3 * push, weakKing);
    if (d <= 2 && !(d == 0 && weakKing == strongKing + 2 * push))
      return ScaleFactor(24);
    return ScaleFactor(48);
  }

  if (rank == Rank6 && distance(pawn + 2 * push, weakKing) <= 1
      && (attacks_bb<BISHOP>(bishop) & (pawn + push)) && distance<File>(bishop, pawn) >= 2)
    return ScaleFactor(8);

  return ScaleFactorNone;
}

// Rook and two pawns against rook and pawn, no passed pawn: the defending
// king in front of both pawns.
template <>
ScaleFactor Endgame<KRPPKRP>::operator()(const Position& pos) const {
  const Bitboard strongPawns = pos.pieces(strongSide, PAWN);
  const Square pawn1 = lsb(strongPawns);
  const Square pawn2 = msb(strongPawns);
  const Square weakKing = pos.square<KING>(weakSide);

  if (pos.pawn_passed(strongSide, pawn1) || pos.pawn_passed(strongSide, pawn2))
    return ScaleFactorNone;

  const Rank r = std::max(relative_rank(strongSide, pawn1), relative_rank(strongSide, pawn2));

  if (distance<File>(weakKing, pawn1) <= 1 && distance<File>(weakKing, pawn2) <= 1
      && relative_rank(strongSide, weakKing) > r)
    return ScaleFactor(7 * int(r));

  return ScaleFactorNone;
}

// Rook pawns against a bare king standing in front of them.
template <>
ScaleFactor Endgame<KPsK>::operator()(const Position& pos) const {
  const Square weakKing = pos.square<KING>(weakSide);
  const Bitboard strongPawns = pos.pieces(strongSide, PAWN);

  if (!(strongPawns & ~(FileABB | FileHBB)) && !(strongPawns & ~passed_pawn_span(weakSide, weakKing)))
    return ScaleFactorDraw;

  return ScaleFactorNone;
}

// Bishop and pawn against bishop: the king blockading the pawn, or opposite bishops.
template <>
ScaleFactor Endgame<KBPKB>::operator()(const Position& pos) const {
  const Square pawn = pos.square<PAWN>(strongSide);
  const Square strongBishop = pos.square<BISHOP>(strongSide);
  const Square weakBishop = pos.square<BISHOP>(weakSide);
  const Square weakKing = pos.square<KING>(weakSide);

  if ((forward_file_bb(strongSide, pawn) & weakKing)
      && (opposite_colors(weakKing, strongBishop) || relative_rank(strongSide, weakKing) <= Rank6))
    return ScaleFactorDraw;

  if (opposite_colors(strongBishop, weakBishop))
    return ScaleFactorDraw;

  return ScaleFactorNone;
}

// Bishop and two pawns against bishop, opposite colours: the blockades that hold.
template <>
ScaleFactor Endgame<KBPPKB>::operator()(const Position& pos) const {
  const Square strongBishop = pos.square<BISHOP>(strongSide);
  const Square weakBishop = pos.square<BISHOP>(weakSide);

  if (!opposite_colors(strongBishop, weakBishop))
    return ScaleFactorNone;

  const Square weakKing = pos.square<KING>(weakSide);
  const Bitboard strongPawns = pos.pieces(strongSide, PAWN);
  const Square pawn1 = lsb(strongPawns);
  const Square pawn2 = msb(strongPawns);
  const Direction push = pawn_push(strongSide);
  Square block1, block2;

  if (relative_rank(strongSide, pawn1) > relative_rank(strongSide, pawn2)) {
    block1 = pawn1 + push;
    block2 = make_square(file_of(pawn2), rank_of(pawn1));
  } else {
    block1 = pawn2 + push;
    block2 = make_square(file_of(pawn1), rank_of(pawn2));
  }

  const bool kingOnWrongColour = opposite_colors(weakKing, strongBishop);

  switch (distance<File>(pawn1, pawn2)) {
    case 0:
      // Both pawns on one file: a king blockading in front of them on the right colour holds.
      if (file_of(weakKing) == file_of(block1)
          && relative_rank(strongSide, weakKing) >= relative_rank(strongSide, block1)
          && kingOnWrongColour)
        return ScaleFactorDraw;
      return ScaleFactorNone;

    case 1:
      // Adjacent pawns: the king stops one, the bishop the other.
      if (weakKing == block1 && kingOnWrongColour
          && (weakBishop == block2
              || (attacks_bb<BISHOP>(block2, pos.pieces()) & pos.pieces(weakSide, BISHOP))
              || distance<Rank>(pawn1, pawn2) >= 2))
        return ScaleFactorDraw;

      if (weakKing == block2 && kingOnWrongColour
          && (weakBishop == block1
              || (attacks_bb<BISHOP>(block1, pos.pieces()) & pos.pieces(weakSide, BISHOP))))
        return ScaleFactorDraw;
      return ScaleFactorNone;

    default:
      return ScaleFactorNone;
  }
}

// Bishop and pawn against knight: the king in front of the pawn on a square
// the bishop cannot reach.
template <>
ScaleFactor Endgame<KBPKN>::operator()(const Position& pos) const {
  const Square pawn = pos.square<PAWN>(strongSide);
  const Square strongBishop = pos.square<BISHOP>(strongSide);
  const Square weakKing = pos.square<KING>(weakSide);

  if (file_of(weakKing) == file_of(pawn)
      && relative_rank(strongSide, pawn) < relative_rank(strongSide, weakKing)
      && (opposite_colors(weakKing, strongBishop) || relative_rank(strongSide, weakKing) <= Rank6))
    return ScaleFactorDraw;

  return ScaleFactorNone;
}

// One pawn each: when ours has not gone far (or is a rook pawn), look the
// position up as KPK; if that is a draw, the extra pawn of theirs does not help us.
template <>
ScaleFactor Endgame<KPKP>::operator()(const Position& pos) const {
  const Square strongKing = normalize(pos, strongSide, pos.square<KING>(strongSide));
  const Square weakKing = normalize(pos, strongSide, pos.square<KING>(weakSide));
  const Square strongPawn = normalize(pos, strongSide, pos.square<PAWN>(strongSide));
  const Color us = strongSide == pos.side_to_move() ? WHITE : BLACK;

  if (rank_of(strongPawn) >= Rank5 && file_of(strongPawn) != FileA)
    return ScaleFactorNone;

  return Bitbases::probe(strongKing, strongPawn, weakKing, us) ? ScaleFactorNone : ScaleFactorDraw;
}

// The registry and the generic pairs come after the evaluators they instantiate.
namespace Endgames {

const Endgame<KXK> EvaluateKXK[2] = {Endgame<KXK>(WHITE), Endgame<KXK>(BLACK)};
const Endgame<KBPsK> ScaleKBPsK[2] = {Endgame<KBPsK>(WHITE), Endgame<KBPsK>(BLACK)};
const Endgame<KQKRPs> ScaleKQKRPs[2] = {Endgame<KQKRPs>(WHITE), Endgame<KQKRPs>(BLACK)};
const Endgame<KPsK> ScaleKPsK[2] = {Endgame<KPsK>(WHITE), Endgame<KPsK>(BLACK)};
const Endgame<KPKP> ScaleKPKP[2] = {Endgame<KPKP>(WHITE), Endgame<KPKP>(BLACK)};

template <EndgameCode E, typename T>
void add(const std::string& code) {
  for (Color c : {WHITE, BLACK}) {
    StateInfo st;
    const Key key = Position().set(code, c, &st).material_key();
    map<T>()[key] = std::make_unique<Endgame<E>>(c);
  }
}

void init() {
  // Material entries of live threads point at these evaluators: never rebuild.
  if (!ValueMap.empty())
    return;

  add<KPK>("KPK");
  add<KNNK>("KNNK");
  add<KBNK>("KBNK");
  add<KRKP>("KRKP");
  add<KRKB>("KRKB");
  add<KRKN>("KRKN");
  add<KQKP>("KQKP");
  add<KQKR>("KQKR");
  add<KNNKP>("KNNKP");

  add<KRPKR>("KRPKR");
  add<KRPKB>("KRPKB");
  add<KBPKB>("KBPKB");
  add<KBPKN>("KBPKN");
  add<KBPPKB>("KBPPKB");
  add<KRPPKRP>("KRPPKRP");
}

const EndgameBase<Value>* probe_value(Key key) {
  auto it = ValueMap.find(key);
  return it == ValueMap.end() ? nullptr : it->second.get();
}

const EndgameBase<ScaleFactor>* probe_scale(Key key) {
  auto it = ScaleMap.find(key);
  return it == ScaleMap.end() ? nullptr : it->second.get();
}

int value_count() { return int(ValueMap.size()); }
int scale_count() { return int(ScaleMap.size()); }

} // namespace Endgames

} // namespace Torvane
