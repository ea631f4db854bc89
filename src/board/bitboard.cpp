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

// The multipliers the seeded search below finds, square by square. Start-up
// only has to confirm them (one pass over the subsets instead of about a
// hundred), which matters where memory accesses are instrumented: every test
// program and sanitized engine runs this before anything else.
constexpr Bitboard RookMultipliers[SquareNB] = {
    0x0A80004000801220ULL, 0x8040004010002008ULL, 0x2080200010008008ULL, 0x1100100008210004ULL,
    0xC200209084020008ULL, 0x2100010004000208ULL, 0x0400081000822421ULL, 0x0200010422048844ULL,
    0x0800800080400024ULL, 0x0001402000401000ULL, 0x3000801000802001ULL, 0x4400800800100083ULL,
    0x0904802402480080ULL, 0x4040800400020080ULL, 0x0018808042000100ULL, 0x4040800080004100ULL,
    0x0040048001458024ULL, 0x00A0004000205000ULL, 0x3100808010002000ULL, 0x4825010010000820ULL,
    0x5004808008000401ULL, 0x2024818004000A00ULL, 0x0005808002000100ULL, 0x2100060004806104ULL,
    0x0080400880008421ULL, 0x4062220600410280ULL, 0x010A004A00108022ULL, 0x0000100080080080ULL,
    0x0021000500080010ULL, 0x0044000202001008ULL, 0x0000100400080102ULL, 0xC020128200040545ULL,
    0x0080002000400040ULL, 0x0000804000802004ULL, 0x0000120022004080ULL, 0x010A386103001001ULL,
    0x9010080080800400ULL, 0x8440020080800400ULL, 0x0004228824001001ULL, 0x000000490A000084ULL,
    0x0080002000504000ULL, 0x200020005000C000ULL, 0x0012088020420010ULL, 0x0010010080080800ULL,
    0x0085001008010004ULL, 0x0002000204008080ULL, 0x0040413002040008ULL, 0x0000304081020004ULL,
    0x0080204000800080ULL, 0x3008804000290100ULL, 0x1010100080200080ULL, 0x2008100208028080ULL,
    0x5000850800910100ULL, 0x8402019004680200ULL, 0x0120911028020400ULL, 0x0000008044010200ULL,
    0x0020850200244012ULL, 0x0020850200244012ULL, 0x0000102001040841ULL, 0x140900040A100021ULL,
    0x000200282410A102ULL, 0x000200282410A102ULL, 0x000200282410A102ULL, 0x4048240043802106ULL,
};
constexpr Bitboard BishopMultipliers[SquareNB] = {
    0x40106000A1160020ULL, 0x0020010250810120ULL, 0x2010010220280081ULL, 0x002806004050C040ULL,
    0x0002021018000000ULL, 0x2001112010000400ULL, 0x0881010120218080ULL, 0x1030820110010500ULL,
    0x0000120222042400ULL, 0x2000020404040044ULL, 0x8000480094208000ULL, 0x0003422A02000001ULL,
    0x000A220210100040ULL, 0x8004820202226000ULL, 0x0018234854100800ULL, 0x0100004042101040ULL,
    0x0004001004082820ULL, 0x0010000810010048ULL, 0x1014004208081300ULL, 0x2080818802044202ULL,
    0x0040880C00A00100ULL, 0x0080400200522010ULL, 0x0001000188180B04ULL, 0x0080249202020204ULL,
    0x1004400004100410ULL, 0x00013100A0022206ULL, 0x2148500001040080ULL, 0x4241080011004300ULL,
    0x4020848004002000ULL, 0x10101380D1004100ULL, 0x0008004422020284ULL, 0x01010A1041008080ULL,
    0x0808080400082121ULL, 0x0808080400082121ULL, 0x0091128200100C00ULL, 0x0202200802010104ULL,
    0x8C0A020200440085ULL, 0x01A0008080B10040ULL, 0x0889520080122800ULL, 0x100902022202010AULL,
    0x04081A0816002000ULL, 0x0000681208005000ULL, 0x8170840041008802ULL, 0x0A00004200810805ULL,
    0x0830404408210100ULL, 0x2602208106006102ULL, 0x1048300680802628ULL, 0x2602208106006102ULL,
    0x0602010120110040ULL, 0x0941010801043000ULL, 0x000040440A210428ULL, 0x0008240020880021ULL,
    0x0400002012048200ULL, 0x00AC102001210220ULL, 0x0220021002009900ULL, 0x84440C080A013080ULL,
    0x0001008044200440ULL, 0x0004C04410841000ULL, 0x2000500104011130ULL, 0x1A0C010011C20229ULL,
    0x0044800112202200ULL, 0x0434804908100424ULL, 0x0300404822C08200ULL, 0x48081010008A2A80ULL,
};

// Fills the tables with the known multiplier of each square; should one not fit
// (a changed mask or table layout), finds another by trial with a seeded
// generator, so the tables (and the multipliers) are the same on every run.
void init_magics(PieceType pt, Bitboard table[], Magic magics[]) {
  const Bitboard* known = pt == ROOK ? RookMultipliers : BishopMultipliers;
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
    m.magic = known[s];
    while (true) {
      int i = 0;
      for (++cnt; i < size; ++i) {
        unsigned idx = m.index(occupancy[i]);
        if (epoch[idx] < cnt) {
          epoch[idx] = cnt;
          m.attacks[idx] = reference[i];
        } else if (m.attacks[idx] != reference[i])
          break;
      }
      if (i == size) break;
      for (m.magic = 0; popcount((m.magic * m.mask) >> 56) < 6;)
        m.magic = rng.sparse_rand<Bitboard>();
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
