#include "board/bitboard.h"

#include <algorithm>
#include <cstdlib>

namespace Torvane {

std::uint8_t SquareDistance[SquareNB][SquareNB];

Bitboard SquareBB[SquareNB];
Bitboard LineBB[SquareNB][SquareNB];
Bitboard BetweenBB[SquareNB][SquareNB];
Bitboard PseudoAttacks[PieceTypeNB][SquareNB];
Bitboard PawnAttacks[ColorNB][SquareNB];

Magic RookMagics[SquareNB];
Magic BishopMagics[SquareNB];

namespace {

// Sized exactly for the sum of 2^popcount(mask) over all squares.
Bitboard RookTable[0x19000];   // 102400
Bitboard BishopTable[0x1480];  // 5248

// A step from s by `step` that stays on the board without wrapping round an edge.
Bitboard safe_destination(Square s, int step) {
  int to = int(s) + step;
  return (to >= 0 && to <= 63 && SquareDistance[s][to] <= 2) ? square_bb(Square(to)) : 0;
}

// Ray attacks by walking; only used while building the magic tables.
Bitboard sliding_attack(PieceType pt, Square sq, Bitboard occupied) {
  static const int RookDirections[4] = {North, South, East, West};
  static const int BishopDirections[4] = {NorthEast, SouthEast, SouthWest, NorthWest};

  Bitboard attacks = 0;
  for (int d : (pt == ROOK ? RookDirections : BishopDirections)) {
    Square s = sq;
    while (safe_destination(s, d) && !(occupied & s)) attacks |= (s += d);
  }
  return attacks;
}

// Finds a magic multiplier per square by trial with a seeded generator, so the
// tables (and the multipliers) are the same on every run.
void init_magics(PieceType pt, Bitboard table[], Magic magics[]) {
  static const std::uint64_t Seeds[RankNB] = {728, 10316, 55013, 32803, 12281, 15100, 16645, 255};

  // Static: 4096 entries each are too large for the stack of every platform.
  static Bitboard occupancy[4096], reference[4096];
  static int epoch[4096];
  std::fill(epoch, epoch + 4096, 0);
  int cnt = 0, size = 0;

  for (Square s = A1; s <= H8; ++s) {
    // Board edges are irrelevant to the attack set unless the slider stands on them.
    Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb(s)) | ((FileABB | FileHBB) & ~file_bb(s));

    Magic& m = magics[s];
    m.mask = sliding_attack(pt, s, 0) & ~edges;
    m.shift = unsigned(64 - popcount(m.mask));
    m.attacks = s == A1 ? table : magics[s - 1].attacks + size;

    // Carry-rippler enumeration of every subset of the mask.
    Bitboard b = 0;
    size = 0;
    do {
      occupancy[size] = b;
      reference[size] = sliding_attack(pt, s, b);
      size++;
      b = (b - m.mask) & m.mask;
    } while (b);

    PRNG rng(Seeds[rank_of(s)]);

    // epoch[] marks slots written by the current attempt, so the table need not
    // be cleared between candidates.
    for (int i = 0; i < size;) {
      for (m.magic = 0; popcount((m.magic * m.mask) >> 56) < 6;)
        m.magic = rng.sparse_rand<Bitboard>();

      for (++cnt, i = 0; i < size; ++i) {
        unsigned idx = m.index(occupancy[i]);
        if (epoch[idx] < cnt) {
          epoch[idx] = cnt;
          m.attacks[idx] = reference[i];
        } else if (m.attacks[idx] != reference[i])
          break;
      }
    }
  }
}

}  // namespace

std::string Bitboards::pretty(Bitboard b) {
  std::string s = "+---+---+---+---+---+---+---+---+\n";
  for (Rank r = Rank8; r >= Rank1; --r) {
    for (File f = FileA; f <= FileH; ++f) s += (b & make_square(f, r)) ? "| X " : "|   ";
    s += "| " + std::to_string(1 + r) + "\n+---+---+---+---+---+---+---+---+\n";
  }
  s += "  a   b   c   d   e   f   g   h\n";
  return s;
}

void Bitboards::init() {
  for (Square s = A1; s <= H8; ++s) SquareBB[s] = Bitboard(1) << s;

  for (Square s1 = A1; s1 <= H8; ++s1)
    for (Square s2 = A1; s2 <= H8; ++s2)
      SquareDistance[s1][s2] = std::uint8_t(std::max(distance<File>(s1, s2), distance<Rank>(s1, s2)));

  init_magics(ROOK, RookTable, RookMagics);
  init_magics(BISHOP, BishopTable, BishopMagics);

  for (Square s1 = A1; s1 <= H8; ++s1) {
    Bitboard b = square_bb(s1);
    PawnAttacks[WHITE][s1] = ((b << 7) & NotFileHBB) | ((b << 9) & 0xFEFEFEFEFEFEFE00ULL);
    PawnAttacks[BLACK][s1] = ((b >> 7) & 0x00FEFEFEFEFEFEFEULL) | ((b >> 9) & 0x007F7F7F7F7F7F7FULL);

    PseudoAttacks[KING][s1] = PseudoAttacks[KNIGHT][s1] = 0;
    for (int step : {-9, -8, -7, -1, 1, 7, 8, 9}) PseudoAttacks[KING][s1] |= safe_destination(s1, step);
    for (int step : {-17, -15, -10, -6, 6, 10, 15, 17})
      PseudoAttacks[KNIGHT][s1] |= safe_destination(s1, step);

    PseudoAttacks[BISHOP][s1] = attacks_bb<BISHOP>(s1, 0);
    PseudoAttacks[ROOK][s1] = attacks_bb<ROOK>(s1, 0);
    PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] | PseudoAttacks[ROOK][s1];

    for (PieceType pt : {BISHOP, ROOK})
      for (Square s2 = A1; s2 <= H8; ++s2) {
        if (!(PseudoAttacks[pt][s1] & s2)) continue;
        LineBB[s1][s2] = (attacks_bb(pt, s1, 0) & attacks_bb(pt, s2, 0)) | s1 | s2;
        BetweenBB[s1][s2] = attacks_bb(pt, s1, square_bb(s2)) & attacks_bb(pt, s2, square_bb(s1));
      }

    // The second square belongs to the between set, so a king-to-checker set
    // already contains the capture of the checker.
    for (Square s2 = A1; s2 <= H8; ++s2) BetweenBB[s1][s2] |= s2;
  }
}

}  // namespace Torvane
