/*
 * Builds the move lists for the side to move and counts move trees for testing. generate() turns
 * the colour into a template argument, generate_all() works out one mask of allowed destinations,
 * and the pawn and piece generators append to the caller's array, each handing back the new end
 * pointer for the next. Pseudo-legal lists may still hold moves that expose the king; the Legal
 * variant filters them through Position::legal(). perft() recurses over those legal lists.
 */
#include "board/movegen.h"

#include "board/position.h"

namespace Torvane {

namespace {

// Captures takes every queen promotion, even a plain push, and Quiets every under-promotion, even
// a capturing one, so the two lists together hold each promotion once. D is the pawn's step, hence
// the origin to - D.
template <GenType Type, Direction D>
ExtMove* make_promotions(ExtMove* moveList, Square to) {
  if (Type == Captures || Type == Evasions || Type == NonEvasions)
    *moveList++ = make<Promotion>(to - D, to, QUEEN);

  if (Type == Quiets || Type == Evasions || Type == NonEvasions) {
    *moveList++ = make<Promotion>(to - D, to, ROOK);
    *moveList++ = make<Promotion>(to - D, to, BISHOP);
    *moveList++ = make<Promotion>(to - D, to, KNIGHT);
  }

  return moveList;
}

template <Color Us, GenType Type>
ExtMove* generate_pawn_moves(const Position& pos, ExtMove* moveList, Bitboard target) {
  constexpr Color Them = ~Us;
  constexpr Bitboard TRank7BB = (Us == WHITE ? Rank7BB : Rank2BB);
  // A pawn that lands here after one step came from its starting rank, so it may step once more.
  constexpr Bitboard TRank3BB = (Us == WHITE ? Rank3BB : Rank6BB);
  constexpr Direction Up = (Us == WHITE ? North : South);
  constexpr Direction UpRight = (Us == WHITE ? NorthEast : SouthWest);
  constexpr Direction UpLeft = (Us == WHITE ? NorthWest : SouthEast);

  const Bitboard emptySquares = ~pos.pieces();
  // In check only taking the checker helps. Quiets cannot use target here because it holds empty
  // squares, yet its under-promotions may capture.
  const Bitboard enemies = Type == Evasions ? pos.checkers() : Type == Captures ? target : pos.pieces(Them);

  const Bitboard pawnsOn7 = pos.pieces(Us, PAWN) & TRank7BB;
  const Bitboard pawnsNotOn7 = pos.pieces(Us, PAWN) & ~TRank7BB;

  // Single and double pushes, no promotions
  if (Type != Captures) {
    // Evasions must not apply target yet: with e4 the only blocking square, masking the single
    // step to e3 would also lose e2-e4. The mask follows once both steps are known.
    const Bitboard pushTargets = (Type == Quiets || Type == QuietChecks) ? target : emptySquares;
    Bitboard b1 = shift<Up>(pawnsNotOn7) & pushTargets;
    Bitboard b2 = shift<Up>(b1 & TRank3BB) & pushTargets;

    if (Type == Evasions) {  // only blocking squares
      b1 &= target;
      b2 &= target;
    }

    if (Type == QuietChecks) {
      const Square ksq = pos.king_square(Them);
      // The squares from which our pawn checks are those a pawn of theirs would attack from the
      // king's square.
      b1 &= pawn_attacks_bb(Them, ksq);
      b2 &= pawn_attacks_bb(Them, ksq);

      // A push that uncovers a slider's line to their king: the pawn leaves its
      // file, which it cannot do while standing on the king's file.
      const Bitboard dcCandidates = pos.blockers_for_king(Them) & pawnsNotOn7 & ~file_bb(ksq);
      if (dcCandidates) {
        // Recomputed from the candidates because b1 and b2 are already cut down to direct checks.
        // Merging as bitboards keeps a push that checks both ways from being listed twice.
        const Bitboard dc1 = shift<Up>(dcCandidates) & pushTargets;
        const Bitboard dc2 = shift<Up>(dc1 & TRank3BB) & pushTargets;
        b1 |= dc1;
        b2 |= dc2;
      }
    }

    while (b1) {
      const Square to = pop_lsb(b1);
      *moveList++ = make_move(to - Up, to);
    }
    while (b2) {
      const Square to = pop_lsb(b2);
      *moveList++ = make_move(to - Up - Up, to);
    }
  }

  // Promotions and under-promotions
  if (pawnsOn7 && Type != QuietChecks) {
    Bitboard promoEmpty = emptySquares;
    if (Type == Evasions) promoEmpty &= target;

    Bitboard b1 = shift<UpRight>(pawnsOn7) & enemies;
    Bitboard b2 = shift<UpLeft>(pawnsOn7) & enemies;
    Bitboard b3 = shift<Up>(pawnsOn7) & promoEmpty;

    while (b1) moveList = make_promotions<Type, UpRight>(moveList, pop_lsb(b1));
    while (b2) moveList = make_promotions<Type, UpLeft>(moveList, pop_lsb(b2));
    while (b3) moveList = make_promotions<Type, Up>(moveList, pop_lsb(b3));
  }

  // Standard and en-passant captures
  if (Type == Captures || Type == Evasions || Type == NonEvasions) {
    Bitboard b1 = shift<UpRight>(pawnsNotOn7) & enemies;
    Bitboard b2 = shift<UpLeft>(pawnsNotOn7) & enemies;

    while (b1) {
      const Square to = pop_lsb(b1);
      *moveList++ = make_move(to - UpRight, to);
    }
    while (b2) {
      const Square to = pop_lsb(b2);
      *moveList++ = make_move(to - UpLeft, to);
    }

    // For White with e6 as the en-passant square, e6 + Up is e7, where the enemy pawn started; if
    // e7 lies between king and checker, the double push opened that line.
    if (pos.ep_square() != SquareNone) {
      // A check discovered by the double push cannot be answered en passant:
      // the capture does not remove the slider.
      if (Type == Evasions && (target & (pos.ep_square() + Up))) return moveList;

      b1 = pawnsNotOn7 & pawn_attacks_bb(Them, pos.ep_square());
      while (b1) *moveList++ = make<EnPassant>(pop_lsb(b1), pos.ep_square());
    }
  }

  return moveList;
}

// The queen gets no discovered-check exemption: standing alone between our slider and their king,
// she would already be giving check.
template <Color Us, PieceType Pt, bool Checks>
ExtMove* generate_moves(const Position& pos, ExtMove* moveList, Bitboard target) {
  static_assert(Pt != KING && Pt != PAWN, "unsupported piece type");

  const Square ksq = pos.king_square(Us);
  // Blockers can be of either colour; only our own are pinned.
  const Bitboard pinned = pos.blockers_for_king(Us) & pos.pieces(Us);
  Bitboard bb = pos.pieces(Us, Pt);

  while (bb) {
    const Square from = pop_lsb(bb);
    Bitboard b = attacks_bb<Pt>(from, pos.pieces()) & target;

    // A piece that may give discovered check keeps all its moves.
    if (Checks && (Pt == QUEEN || !(pos.blockers_for_king(~Us) & from))) b &= pos.check_squares(Pt);

    // A pinned piece stays on the line through it and its king.
    if (pinned & from) b &= line_bb(ksq, from);

    while (b) *moveList++ = make_move(from, pop_lsb(b));
  }

  return moveList;
}

template <Color Us, GenType Type>
ExtMove* generate_all(const Position& pos, ExtMove* moveList) {
  static_assert(Type != Legal, "unsupported type in generate_all()");

  constexpr bool Checks = Type == QuietChecks;
  const Square ksq = pos.king_square(Us);
  Bitboard target;

  // In double check only the king can move.
  if (Type != Evasions || !more_than_one(pos.checkers())) {
    // between_bb includes its second square, so the evasion target covers capturing the checker as
    // well as blocking. For a knight or adjacent checker only the capture remains.
    target = Type == Evasions      ? between_bb(ksq, lsb(pos.checkers()))
             : Type == NonEvasions ? ~pos.pieces(Us)
             : Type == Captures    ? pos.pieces(~Us)
                                   : ~pos.pieces();  // Quiets or QuietChecks

    moveList = generate_pawn_moves<Us, Type>(pos, moveList, target);
    moveList = generate_moves<Us, KNIGHT, Checks>(pos, moveList, target);
    moveList = generate_moves<Us, BISHOP, Checks>(pos, moveList, target);
    moveList = generate_moves<Us, ROOK, Checks>(pos, moveList, target);
    moveList = generate_moves<Us, QUEEN, Checks>(pos, moveList, target);
  } else
    target = 0;

  // A king never checks directly, so for QuietChecks it matters only when it shields their king
  // from one of our sliders.
  if (!Checks || pos.blockers_for_king(~Us) & ksq) {
    // Evading king steps need not land on the blocking squares, and target is empty in double
    // check.
    Bitboard b = attacks_bb<KING>(ksq) & (Type == Evasions ? ~pos.pieces(Us) : target);
    // Stepping along the line it blocks would uncover nothing.
    if (Checks) b &= ~attacks_bb<QUEEN>(pos.king_square(~Us));

    while (b) {
      const Square to = pop_lsb(b);
      // The king still stands on the board here, so with a rook on e8 checking a king on e4, the
      // step to e3 passes; legal() lifts the king and rejects it.
      if (!(pos.attackers_to(to) & pos.pieces(~Us))) *moveList++ = make_move(ksq, to);
    }

    // Castling is encoded as king takes own rook, the form do_move() expects. Only rights and
    // obstructions are tested here; attacked squares on the king's path are left to legal().
    if ((Type == Quiets || Type == NonEvasions) && pos.can_castle(Us & AnyCastling))
      for (CastlingRights cr : {Us & KingSide, Us & QueenSide})
        if (pos.can_castle(cr) && !pos.castling_impeded(cr))
          *moveList++ = make<Castling>(ksq, pos.castling_rook_square(cr));
  }

  return moveList;
}

}  // namespace

template <GenType Type>
ExtMove* generate(const Position& pos, ExtMove* moveList) {
  static_assert(Type != Legal, "Legal has its own specialisation");
  // Evasions needs a checker to locate, and the other types assume there is none, as castling
  // does.
  assert((Type == Evasions) == bool(pos.checkers()));

  const Color us = pos.side_to_move();
  return us == WHITE ? generate_all<WHITE, Type>(pos, moveList) : generate_all<BLACK, Type>(pos, moveList);
}

// The template body is visible only in this source file, so a new type needs its own instantiation
// here to link.
template ExtMove* generate<Captures>(const Position&, ExtMove*);
template ExtMove* generate<Quiets>(const Position&, ExtMove*);
template ExtMove* generate<QuietChecks>(const Position&, ExtMove*);
template ExtMove* generate<Evasions>(const Position&, ExtMove*);
template ExtMove* generate<NonEvasions>(const Position&, ExtMove*);

// The pseudo-legal moves, with those that leave the king attacked dropped. Only
// moves of pinned pieces, king moves and en-passant captures can do that.
template <>
ExtMove* generate<Legal>(const Position& pos, ExtMove* moveList) {
  const Color us = pos.side_to_move();
  const Bitboard pinned = pos.blockers_for_king(us) & pos.pieces(us);
  const Square ksq = pos.king_square(us);
  ExtMove* cur = moveList;

  moveList = pos.checkers() ? generate<Evasions>(pos, moveList) : generate<NonEvasions>(pos, moveList);
  // A rejected move is overwritten by the last one and cur stays put, since the replacement is
  // untested. Rejecting A in A, B, C leaves C, B, so the order can change.
  while (cur != moveList)
    if (((pinned & from_sq(*cur)) || from_sq(*cur) == ksq || type_of(cur->move) == EnPassant) && !pos.legal(*cur))
      *cur = (--moveList)->move;
    else
      ++cur;

  return moveList;
}

namespace {

// Two plies above the leaves the count of legal replies is the answer, so the
// last ply is generated but never made.
std::uint64_t count_leaves(Position& pos, int depth, const std::atomic<bool>* abort) {
  // One state serves all sibling moves because undo_move() steps back off it before the next
  // do_move() fills it again.
  StateInfo st;
  std::uint64_t nodes = 0;
  // Needs a starting depth of at least 2; a smaller one would never meet this stop.
  const bool leaf = (depth == 2);

  for (const auto& m : MoveList<Legal>(pos)) {
    // Tested before the move is made, so an early exit still leaves the position restored at each
    // level.
    if (abort && abort->load(std::memory_order_relaxed)) break;
    pos.do_move(m, st, pos.gives_check(m));
    // From the starting position at depth 2, 20 moves with 20 replies each add up to 400.
    nodes += leaf ? MoveList<Legal>(pos).size() : count_leaves(pos, depth - 1, abort);
    pos.undo_move(m);
  }
  return nodes;
}

}  // namespace

// Depths below 1 count like depth 1, and abort is not consulted for them.
std::uint64_t perft(Position& pos, int depth, const std::atomic<bool>* abort) {
  return depth <= 1 ? MoveList<Legal>(pos).size() : count_leaves(pos, depth, abort);
}

}  // namespace Torvane
