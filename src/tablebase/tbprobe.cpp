// Position indexing and probing: the index of a position in its table (symmetry
// reduction, piece order, group encoding), the stored value, and the small
// capture search that corrects it where the table cannot be trusted.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "tablebase/tbtables.h"

namespace Torvane {
namespace Tablebases {

int MapB1H1H7[SquareNB];
int MapA1D1D4[SquareNB];
int MapKK[10][SquareNB];
std::uint64_t Binomial[6][SquareNB];
int MapPawns[SquareNB];
std::uint64_t LeadPawnIdx[6][SquareNB];
std::uint64_t LeadPawnsSize[6][4];

namespace {

// Rank minus file: 0 on the a1-h8 diagonal, positive above it.
int off_a1h8(Square sq) { return int(rank_of(sq)) - int(file_of(sq)); }

bool pawns_comp(Square i, Square j) { return MapPawns[i] < MapPawns[j]; }

// Stable insertion sort: the arrays hold at most seven squares.
template <typename Less>
void sort_squares(Square* first, Square* last, Less less) {
  for (Square* i = first + 1; i < last; ++i)
    for (Square* j = i; j > first && less(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
}

int sign_of(int v) { return (v > 0) - (v < 0); }

// DTZ of a position whose best move zeroes the counter, by its WDL value.
int dtz_before_zeroing(int wdl) {
  return wdl == WDLWin ? 1 : wdl == WDLCursedWin ? 101 : wdl == WDLBlessedLoss ? -101 : wdl == WDLLoss ? -1 : 0;
}

template <TBType Type>
int do_probe_table(const Position& pos, TBTable<Type>* e, WDLScore wdl, ProbeState* result) {
  Square squares[TBPieces] = {};
  Piece pieces[TBPieces] = {};
  int size = 0;
  int leadPawnsCnt = 0;
  Bitboard leadPawns = 0;
  int tbFile = 0;

  // A table stores its first-named side as White, and a symmetric one only
  // White to move: otherwise look at the position with colours exchanged.
  bool flip = e->key != pos.material_key() || (pos.side_to_move() == BLACK && e->key == e->key2);
  int stm = (pos.side_to_move() == BLACK) ^ flip;
  int flipColor = flip ? 8 : 0;
  int flipSquare = flip ? 56 : 0;

  if (e->hasPawns) {
    Piece pc = Piece(e->items[0][0].pieces[0] ^ flipColor);
    leadPawns = pos.pieces(color_of(pc), PAWN);
    for (Bitboard b = leadPawns; b && size < TBPieces;) {
      squares[size] = Square(int(pop_lsb(b)) ^ flipSquare);
      pieces[size++] = Piece(pc ^ flipColor);
    }
    leadPawnsCnt = size;
    std::swap(squares[0], *std::max_element(squares, squares + leadPawnsCnt, pawns_comp));
    tbFile = std::min(int(file_of(squares[0])), 7 - int(file_of(squares[0])));
  }

  if constexpr (Type == DTZ) {
    if ((e->key != e->key2 || e->hasPawns) && (e->get(0, tbFile)->flags & 1) != stm) {
      *result = CHANGE_STM;
      return 0;
    }
  }

  for (Bitboard b = pos.pieces() ^ leadPawns; b && size < TBPieces;) {
    Square s = pop_lsb(b);
    squares[size] = Square(int(s) ^ flipSquare);
    pieces[size++] = Piece(pos.piece_on(s) ^ flipColor);
  }
  if (size != e->pieceCount) {  // only a material-key collision can get here
    *result = FAIL;
    return 0;
  }

  const PairsData* d = e->get(e->key != e->key2 ? stm : 0, tbFile);

  // Put the pieces in the order of the table's piece list.
  for (int i = leadPawnsCnt; i < size - 1; ++i)
    for (int j = i + 1; j < size; ++j)
      if (d->pieces[i] == pieces[j]) {
        std::swap(pieces[i], pieces[j]);
        std::swap(squares[i], squares[j]);
        break;
      }

  // The leading piece goes to the queen side.
  if (file_of(squares[0]) > FileD)
    for (int i = 0; i < size; ++i) squares[i] = flip_file(squares[i]);

  std::uint64_t idx;

  if (e->hasPawns) {
    idx = LeadPawnIdx[leadPawnsCnt][squares[0]];
    sort_squares(squares + 1, squares + leadPawnsCnt, pawns_comp);
    for (int i = 1; i < leadPawnsCnt; ++i) idx += Binomial[i][MapPawns[squares[i]]];
  } else {
    // Without pawns all eight symmetries apply: bring the leading piece into
    // the a1-d1-d4 triangle, and the first piece off the diagonal below it.
    if (rank_of(squares[0]) > Rank4)
      for (int i = 0; i < size; ++i) squares[i] = flip_rank(squares[i]);

    for (int i = 0; i < d->groupLen[0]; ++i) {
      if (!off_a1h8(squares[i])) continue;
      if (off_a1h8(squares[i]) > 0)
        for (int j = i; j < size; ++j) squares[j] = Square(((squares[j] >> 3) | (squares[j] << 3)) & 63);
      break;
    }

    if (e->hasUniquePieces) {
      Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
      int adjust1 = s1 > s0;
      int adjust2 = (s2 > s0) + (s2 > s1);

      if (off_a1h8(s0))
        idx = (MapA1D1D4[s0] * 63 + (s1 - adjust1)) * 62 + s2 - adjust2;
      else if (off_a1h8(s1))
        idx = (6 * 63 + rank_of(s0) * 28 + MapB1H1H7[s1]) * 62 + s2 - adjust2;
      else if (off_a1h8(s2))
        idx = 30380 + rank_of(s0) * 196 + (rank_of(s1) - adjust1) * 28 + MapB1H1H7[s2];
      else
        idx = 31164 + rank_of(s0) * 42 + (rank_of(s1) - adjust1) * 6 + (rank_of(s2) - adjust2);
    } else
      idx = MapKK[MapA1D1D4[squares[0]]][squares[1]];
  }

  idx *= d->groupIdx[0];

  // Each further group of like pieces is a combination of free squares; pawns
  // of the second group never stand on the first rank, hence the 8.
  Square* groupSq = squares + d->groupLen[0];
  bool remainingPawns = e->hasPawns && e->pawnCount[1];

  for (int next = 1; next < TBPieces && d->groupLen[next]; ++next) {
    sort_squares(groupSq, groupSq + d->groupLen[next], std::less<Square>());
    std::uint64_t n = 0;

    for (int i = 0; i < d->groupLen[next]; ++i) {
      int adjust = int(std::count_if(squares, groupSq, [&](Square s) { return groupSq[i] > s; }));
      n += Binomial[i + 1][groupSq[i] - adjust - 8 * remainingPawns];
    }

    remainingPawns = false;
    idx += n * d->groupIdx[next];
    groupSq += d->groupLen[next];
  }

  int value = decompress_pairs(d, idx);

  if constexpr (Type == WDL) {
    if (value < 0 || value > 4) {
      mark_damaged(*e);
      *result = FAIL;
      return 0;
    }
    return value - 2;
  } else {
    int score = value < 0 ? -1 : map_score(e, tbFile, value, wdl);
    if (score < 0) {
      mark_damaged(*e);
      *result = FAIL;
      return 0;
    }
    return score;
  }
}

template <TBType Type>
int probe_table(const Position& pos, ProbeState* result, WDLScore wdl = WDLDraw) {
  if (pos.count<ALL_PIECES>() == 2) return 0;  // bare kings: a draw without any table

  TBTable<Type>* e = lookup<Type>(pos.material_key());
  if (!e || !mapped(*e, pos) || e->damaged.load(std::memory_order_relaxed)) {
    *result = FAIL;
    return 0;
  }
  return do_probe_table(pos, e, wdl, result);
}

// Tables do not know en-passant rights and may hold any value where a capture
// (or, for DTZ, a pawn move) is best: resolve the captures by search, so that
// the table is only read where no zeroing move is best.
template <bool CheckZeroingMoves>
WDLScore search(Position& pos, ProbeState* result) {
  int value, bestValue = WDLLoss;
  StateInfo st;

  MoveList<Legal> moveList(pos);
  std::size_t totalCount = moveList.size(), moveCount = 0;

  for (const ExtMove& em : moveList) {
    Move move = em.move;
    if (!pos.capture(move) && (!CheckZeroingMoves || type_of(pos.moved_piece(move)) != PAWN))
      continue;

    moveCount++;

    pos.do_move(move, st);
    value = -search<false>(pos, result);
    pos.undo_move(move);

    if (*result == FAIL) return WDLDraw;

    if (value > bestValue) {
      bestValue = value;
      if (value >= WDLWin) {
        *result = ZEROING_BEST_MOVE;  // a winning capture
        return WDLScore(value);
      }
    }
  }

  // Every legal move zeroes: the table value is not needed.
  if (moveCount && moveCount == totalCount) {
    *result = ZEROING_BEST_MOVE;
    return WDLScore(bestValue);
  }

  value = probe_table<WDL>(pos, result);
  if (*result == FAIL) return WDLDraw;

  if (bestValue >= value) {
    *result = bestValue > WDLDraw ? ZEROING_BEST_MOVE : OK;
    return WDLScore(bestValue);
  }

  *result = OK;
  return WDLScore(value);
}

}  // namespace

template <TBType Type>
int probe_decoded_table(const Position& pos, TBTable<Type>* e, WDLScore wdl, ProbeState* result) {
  return do_probe_table(pos, e, wdl, result);
}

template int probe_decoded_table<WDL>(const Position&, TBTable<WDL>*, WDLScore, ProbeState*);
template int probe_decoded_table<DTZ>(const Position&, TBTable<DTZ>*, WDLScore, ProbeState*);

void init_index_tables() {
  int code = 0;
  for (Square s = A1; s <= H8; ++s)
    MapB1H1H7[s] = off_a1h8(s) < 0 ? code++ : 0;

  code = 0;
  std::fill(std::begin(MapA1D1D4), std::end(MapA1D1D4), 0);
  for (Square s = A1; s <= H8; ++s)
    if (off_a1h8(s) < 0 && file_of(s) <= FileD) MapA1D1D4[s] = code++;
  for (Square s = A1; s <= H8; ++s)
    if (!off_a1h8(s) && file_of(s) <= FileD) MapA1D1D4[s] = code++;

  // King pairs: the first king in the triangle, the second anywhere not next
  // to it; both on the diagonal is encoded last.
  struct Pair {
    int idx;
    Square s2;
  };
  Pair bothOnDiagonal[64];
  int deferred = 0;
  code = 0;
  for (auto& row : MapKK) std::fill(std::begin(row), std::end(row), 0);

  for (int idx = 0; idx < 10; ++idx)
    for (Square s1 = A1; s1 <= D4; ++s1)
      if (MapA1D1D4[s1] == idx && (idx || s1 == B1))
        for (Square s2 = A1; s2 <= H8; ++s2) {
          int df = std::abs(int(file_of(s1)) - int(file_of(s2)));
          int dr = std::abs(int(rank_of(s1)) - int(rank_of(s2)));
          if (std::max(df, dr) <= 1) continue;  // the same or an adjacent square
          if (!off_a1h8(s1) && off_a1h8(s2) > 0) continue;
          if (!off_a1h8(s1) && !off_a1h8(s2))
            bothOnDiagonal[deferred++] = {idx, s2};
          else
            MapKK[idx][s2] = code++;
        }
  for (int i = 0; i < deferred; ++i) MapKK[bothOnDiagonal[i].idx][bothOnDiagonal[i].s2] = code++;

  // Binomial[k][n]: the number of k-element subsets of n elements.
  for (int n = 0; n < 64; ++n)
    for (int k = 0; k < 6; ++k) {
      if (k == 0)
        Binomial[k][n] = 1;
      else if (n == 0)
        Binomial[k][n] = 0;
      else
        Binomial[k][n] = Binomial[k - 1][n - 1] + Binomial[k][n - 1];
    }

  // Leading pawns: squares numbered from the edge files inwards, so that the
  // pawn nearest the edge can lead.
  int available = 47;
  for (int leadPawnsCnt = 1; leadPawnsCnt <= 5; ++leadPawnsCnt)
    for (File f = FileA; f <= FileD; ++f) {
      std::uint64_t idx = 0;
      for (Rank r = Rank2; r <= Rank7; ++r) {
        Square sq = make_square(f, r);
        if (leadPawnsCnt == 1) {
          MapPawns[sq] = available--;
          MapPawns[flip_file(sq)] = available--;
        }
        LeadPawnIdx[leadPawnsCnt][sq] = idx;
        idx += Binomial[leadPawnsCnt - 1][MapPawns[sq]];
      }
      LeadPawnsSize[leadPawnsCnt][f] = idx;
    }
}

WDLScore probe_wdl(Position& pos, ProbeState* result) {
  *result = OK;
  return search<false>(pos, result);
}

int probe_dtz(Position& pos, ProbeState* result) {
  *result = OK;
  WDLScore wdl = search<true>(pos, result);

  if (*result == FAIL || wdl == WDLDraw) return 0;

  if (*result == ZEROING_BEST_MOVE) return dtz_before_zeroing(wdl);

  int dtz = probe_table<DTZ>(pos, result, wdl);

  if (*result == FAIL) return 0;

  if (*result != CHANGE_STM)
    return (dtz + 100 * (wdl == WDLBlessedLoss || wdl == WDLCursedWin)) * sign_of(wdl);

  // The table holds the other side to move: one ply of search, taking the
  // quickest move that keeps the result.
  StateInfo st;
  int minDTZ = 0xFFFF;

  for (const ExtMove& em : MoveList<Legal>(pos)) {
    Move move = em.move;
    bool zeroing = pos.capture(move) || type_of(pos.moved_piece(move)) == PAWN;

    pos.do_move(move, st);

    // After a zeroing move the WDL value gives the distance; else recurse.
    dtz = zeroing ? -dtz_before_zeroing(search<false>(pos, result)) : -probe_dtz(pos, result);

    // A mating move is the best there is.
    if (dtz == 1 && pos.checkers() && MoveList<Legal>(pos).size() == 0) minDTZ = 1;

    if (!zeroing) dtz += sign_of(dtz);

    if (dtz < minDTZ && sign_of(dtz) == sign_of(wdl)) minDTZ = dtz;

    pos.undo_move(move);

    if (*result == FAIL) return 0;
  }

  // No legal move: the side to move is mated.
  return minDTZ == 0xFFFF ? -1 : minDTZ;
}

const char* wdl_word(int wdl) {
  switch (wdl) {
    case WDLLoss: return "Loss";
    case WDLBlessedLoss: return "Blessed loss";
    case WDLDraw: return "Draw";
    case WDLCursedWin: return "Cursed win";
    case WDLWin: return "Win";
    default: return "None";
  }
}

const char* state_word(int state) {
  switch (state) {
    case CHANGE_STM: return "Probed opponent side";
    case FAIL: return "Failed";
    case OK: return "Success";
    case ZEROING_BEST_MOVE: return "Best move zeroes DTZ";
    default: return "None";
  }
}

}  // namespace Tablebases
}  // namespace Torvane
