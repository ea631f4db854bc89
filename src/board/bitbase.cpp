#include "board/bitbase.h"

#include <cstdint>
#include <vector>

#include "board/bitboard.h"

namespace Torvane {

namespace {

// 2 sides to move x 24 pawn squares (files a-d, ranks 2-7) x 64 x 64 king squares.
constexpr unsigned MaxIndex = 2 * 24 * 64 * 64;

std::uint64_t KPKBitbase[MaxIndex / 64];

// Bit flags, so that the results of all moves can be OR-ed together.
enum Result : std::uint8_t { Invalid = 0, Unknown = 1, Draw = 2, Win = 4 };

// wk in bits 0-5, bk in 6-11, side to move in 12, pawn file in 13-14 and
// (rank 7 - pawn rank) in 15-17.
unsigned index(Color stm, Square bk, Square wk, Square p) {
  return unsigned(wk) | (unsigned(bk) << 6) | (unsigned(stm) << 12) | (unsigned(file_of(p)) << 13)
         | (unsigned(Rank7 - rank_of(p)) << 15);
}

bool king_attacks(Square k, Square s) { return (PseudoAttacks[KING][k] >> s) & 1; }

struct KPKPosition {
  KPKPosition() = default;
  explicit KPKPosition(unsigned idx);

  // Looks one ply ahead in db; later entries of the same pass see the new values.
  Result classify(const std::vector<KPKPosition>& db) const;

  Color stm;
  Square wk, bk, p;
  Result result;
};

KPKPosition::KPKPosition(unsigned idx) {
  wk = Square(idx & 0x3F);
  bk = Square((idx >> 6) & 0x3F);
  stm = Color((idx >> 12) & 0x01);
  p = make_square(File((idx >> 13) & 0x03), Rank(Rank7 - Rank((idx >> 15) & 0x07)));

  const Square q = p + North;
  const Bitboard pawnAttacks = PawnAttacks[WHITE][p];

  if (distance(wk, bk) <= 1 || wk == p || bk == p
      || (stm == WHITE && ((pawnAttacks >> bk) & 1)))
    result = Invalid;

  // White promotes at once, and the queen cannot be taken (or is defended).
  else if (stm == WHITE && rank_of(p) == Rank7 && wk != q
           && (distance(bk, q) >= 2 || distance(wk, q) == 1))
    result = Win;

  // Black is stalemated, or takes the undefended pawn.
  else if (stm == BLACK
           && ((PseudoAttacks[KING][bk] & ~(PseudoAttacks[KING][wk] | pawnAttacks)) == 0
               || (king_attacks(bk, p) && !king_attacks(wk, p))))
    result = Draw;

  else
    result = Unknown;
}

Result KPKPosition::classify(const std::vector<KPKPosition>& db) const {
  int r = Invalid;

  if (stm == WHITE) {
    Bitboard b = PseudoAttacks[KING][wk];
    while (b)
      r |= db[index(BLACK, bk, pop_lsb(b), p)].result;

    if (rank_of(p) < Rank7)
      r |= db[index(BLACK, bk, wk, p + North)].result;

    if (rank_of(p) == Rank2 && p + North != wk && p + North != bk)
      r |= db[index(BLACK, bk, wk, p + North + North)].result;

    return (r & Win) ? Win : (r & Unknown) ? Unknown : Draw;
  }

  Bitboard b = PseudoAttacks[KING][bk];
  while (b)
    r |= db[index(WHITE, pop_lsb(b), wk, p)].result;

  return (r & Draw) ? Draw : (r & Unknown) ? Unknown : Win;
}

} // namespace

int Bitbases::init() {
  std::vector<KPKPosition> db(MaxIndex);

  for (unsigned idx = 0; idx < MaxIndex; ++idx)
    db[idx] = KPKPosition(idx);

  int passes = 0;
  bool changed = true;
  while (changed) {
    changed = false;
    ++passes;
    for (unsigned idx = 0; idx < MaxIndex; ++idx)
      if (db[idx].result == Unknown) {
        db[idx].result = db[idx].classify(db);
        changed |= db[idx].result != Unknown;
      }
  }

  for (auto& w : KPKBitbase)
    w = 0;
  for (unsigned idx = 0; idx < MaxIndex; ++idx)
    if (db[idx].result == Win)
      KPKBitbase[idx / 64] |= std::uint64_t(1) << (idx & 0x3F);

  return passes;
}

bool Bitbases::probe(Square wk, Square wp, Square bk, Color stm) {
  const unsigned idx = index(stm, bk, wk, wp);
  return (KPKBitbase[idx / 64] >> (idx & 0x3F)) & 1;
}

} // namespace Torvane
