#pragma once

// Feature set HalfKAv2_hm: every piece on the board, kings included, seen from
// one side. The view is mirrored vertically for Black and horizontally whenever
// that side's king stands on files a-d, so one king bucket covers a king square
// and its mirror image (32 buckets of 704 features).

#include <cstdint>

#include "board/position.h"
#include "eval/nnue/nnue_architecture.h"
#include "eval/nnue/nnue_kernels.h"

namespace Torvane::Eval::NNUE::Features {

struct HalfKAv2_hm {
  static constexpr std::uint32_t Dimensions = InputDimensions;

  // Plane offset of each piece code per side: own pieces on the even planes,
  // enemy pieces on the odd ones, both kings on plane 640.
  static constexpr std::uint32_t PieceSquareIndex[ColorNB][PieceNB] = {
      {0, 0, 128, 256, 384, 512, 640, 0, 0, 64, 192, 320, 448, 576, 640, 0},
      {0, 64, 192, 320, 448, 576, 640, 0, 0, 0, 128, 256, 384, 512, 640, 0}};

  // Bucket of an oriented king square (files e-h only; a-d never occur).
  static constexpr int KingBuckets[SquareNB] = {
      -1, -1, -1, -1, 31, 30, 29, 28,
      -1, -1, -1, -1, 27, 26, 25, 24,
      -1, -1, -1, -1, 23, 22, 21, 20,
      -1, -1, -1, -1, 19, 18, 17, 16,
      -1, -1, -1, -1, 15, 14, 13, 12,
      -1, -1, -1, -1, 11, 10, 9, 8,
      -1, -1, -1, -1, 7, 6, 5, 4,
      -1, -1, -1, -1, 3, 2, 1, 0};

  // XOR mask that orients squares for perspective p whose own king is on ksq.
  static constexpr int orientation(Color p, Square ksq) {
    return (p == BLACK ? 56 : 0) ^ (file_of(ksq) < FileE ? 7 : 0);
  }

  static constexpr std::uint32_t make_index(Color p, Square s, Piece pc, Square ksq) {
    const int o = orientation(p, ksq);
    return std::uint32_t(int(s) ^ o) + PieceSquareIndex[p][pc] +
           std::uint32_t(FeaturesPerBucket * KingBuckets[int(ksq) ^ o]);
  }

  // One index per piece on the board, from a1 upwards.
  static void append_active_indices(const Position& pos, Color p, IndexList& active) {
    const Square ksq = pos.king_square(p);
    Bitboard b = pos.pieces();
    while (b) {
      const Square s = pop_lsb(b);
      active.push_back(make_index(p, s, pos.piece_on(s), ksq));
    }
  }

  // The indices that disappear and appear through one state's piece changes.
  static void append_changed_indices(Square ksq, const DirtyPiece& dp, Color p,
                                     IndexList& removed, IndexList& added) {
    for (int i = 0; i < dp.count; ++i) {
      if (dp.from[i] != SquareNone)
        removed.push_back(make_index(p, dp.from[i], dp.piece[i], ksq));
      if (dp.to[i] != SquareNone)
        added.push_back(make_index(p, dp.to[i], dp.piece[i], ksq));
    }
  }

  // A move of p's own king changes every feature of p.
  static bool requires_refresh(const StateInfo* st, Color p) {
    return st->dirtyPiece.piece[0] == make_piece(p, KING);
  }

  static int update_cost(const StateInfo* st) { return st->dirtyPiece.count; }
  static int refresh_cost(const Position& pos) { return pos.count<ALL_PIECES>(); }
};

}  // namespace Torvane::Eval::NNUE::Features
