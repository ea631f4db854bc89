/*
 * Computes the static value of a position, either through the neural network or through a
 * hand-written sum of terms, and returns it from the side to move's point of view. The classical
 * path builds one throwaway object per call: it probes the material and pawn tables, fills attack
 * maps and king-attack counters, then feeds them to the king, passed-pawn, threat and space terms.
 * Those terms read what the piece pass wrote, so the order of calls in value() matters. Scores
 * stay in White's view as middlegame and endgame pairs until a last step adjusts them for winning
 * chances, blends them by game phase and flips the sign for Black.
 */
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/material.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/pawns.h"
#include "eval/trace.h"

namespace Torvane {

namespace Eval {

// A plain global read on each evaluate call without synchronisation, so change it only while no
// thread is evaluating.
bool useNNUE = false;

namespace {

using Trace::DoTrace;
using Trace::NoTrace;
using Trace::Tracing;

constexpr Score S(int mg, int eg) { return make_score(mg, eg); }

// Early exits: the running score is already so far from balance that the
// remaining terms could not bring it back.
constexpr Value LazyThresholdA = 3130;
constexpr Value LazyThresholdB = 2204;
// Below this much non-pawn material on the board, space() returns zero.
constexpr Value SpaceMinMaterial = 11551;

// Weight of a king-zone attacker by piece type.
constexpr int KingAttackWeights[PieceTypeNB] = {0, 0, 81, 52, 44, 10};

// Safe-check danger by checking piece type: [type][more than one such check].
constexpr int SafeCheck[PieceTypeNB][2] = {
    {0, 0}, {0, 0}, {803, 1292}, {639, 974}, {1087, 1878}, {759, 1132}};

// Mobility bonus by piece (knight, bishop, rook, queen) and attacked squares in the mobility zone.
constexpr Score MobilityBonus[4][32] = {
    {S(-62, -79), S(-53, -57), S(-12, -31), S(-3, -17), S(3, 7), S(12, 13), S(21, 16),
     S(28, 21), S(37, 26)},
    {S(-47, -59), S(-20, -25), S(14, -8), S(29, 12), S(39, 21), S(53, 40), S(53, 56),
     S(60, 58), S(62, 65), S(69, 72), S(78, 78), S(83, 87), S(91, 88), S(96, 98)},
    {S(-60, -82), S(-24, -15), S(0, 17), S(3, 43), S(4, 72), S(14, 100), S(20, 102),
     S(30, 122), S(41, 133), S(41, 139), S(41, 153), S(45, 160), S(57, 165), S(58, 170),
     S(67, 175)},
    {S(-29, -49), S(-16, -29), S(-8, -8), S(-8, 17), S(18, 39), S(25, 54), S(23, 59),
     S(37, 73), S(41, 76), S(54, 95), S(65, 95), S(68, 101), S(69, 124), S(70, 128),
     S(70, 132), S(70, 133), S(71, 136), S(72, 140), S(74, 147), S(76, 149), S(90, 153),
     S(104, 169), S(105, 171), S(106, 171), S(112, 178), S(114, 185), S(114, 187),
     S(119, 221)}};

// Bishop with own pawns on its square colour, by edge distance of its file.
constexpr Score BishopPawns[4] = {S(3, 8), S(3, 9), S(2, 8), S(3, 8)};

// Rook on a file without own pawns: [no enemy pawn on it either].
constexpr Score RookOnOpenFile[2] = {S(19, 6), S(47, 26)};

// Passed pawn by relative rank.
constexpr Score PassedRank[RankNB] = {S(0, 0),    S(7, 27),    S(16, 32),   S(17, 40),
                                      S(64, 71),  S(170, 174), S(278, 262), S(0, 0)};

// Threatened enemy piece by the kind of attacker and the kind attacked.
constexpr Score ThreatByMinor[PieceTypeNB] = {S(0, 0),   S(5, 32),   S(55, 41),
                                              S(77, 56), S(89, 119), S(79, 162)};
constexpr Score ThreatByRook[PieceTypeNB] = {S(0, 0),   S(3, 44),  S(37, 68),
                                             S(42, 60), S(0, 39),  S(58, 43)};

constexpr Score EdgeOutpostPawnBonus = S(1, 10);
constexpr Score KnightOutpost = S(57, 38);
constexpr Score BishopOutpost = S(31, 24);
constexpr Score KnightReachableOutpost = S(31, 22);
constexpr Score MinorBehindPawnBonus = S(18, 3);
constexpr Score KnightKingDistance = S(8, 9);
constexpr Score BishopKingDistance = S(6, 9);
constexpr Score BishopOnKingZone = S(24, 0);
constexpr Score BishopXRayPawn = S(4, 5);
constexpr Score BishopLongDiagonal = S(45, 0);
constexpr Score CorneredBishopFree = S(150, 150);
constexpr Score CorneredBishopStuck = S(200, 200);
constexpr Score RookOnKingZoneFile = S(16, 0);
constexpr Score RookClosedFile = S(10, 5);
constexpr Score RookTrapped = S(55, 13);
constexpr Score QueenWeak = S(56, 15);
constexpr Score PassedFilePenalty = S(11, 8);

constexpr Score KingPawnlessFlank = S(17, 95);
constexpr Score KingFlankAttack = S(8, 0);
constexpr Score ThreatByKingBonus = S(24, 89);
constexpr Score HangingBonus = S(69, 36);
constexpr Score WeakQueenDefence = S(14, 0);
constexpr Score RestrictedMove = S(7, 7);
constexpr Score SafePawnThreat = S(173, 94);
constexpr Score PawnPushThreat = S(48, 39);
constexpr Score KnightOnQueenBonus = S(16, 11);
constexpr Score SliderOnQueenBonus = S(60, 18);

// Files counted as the flank of a king standing on each file.
constexpr Bitboard KingFlank[FileNB] = {
    QueenSideBB ^ FileDBB, QueenSideBB, QueenSideBB, CenterFilesBB,
    CenterFilesBB,         KingSideBB,  KingSideBB,  KingSideBB ^ FileEBB};

// One evaluation of one position. The tracing variant records every term in
// Trace::scores; both compute the same value.
template <Tracing T>
class Evaluation {
 public:
  Evaluation(const Position& p, const Context& c) : pos(p), ctx(c) {}
  Evaluation& operator=(const Evaluation&) = delete;

  // Call it once per object: mobility is added to and not reset by initialize, so a second run
  // would count it twice.
  Value value();

 private:
  template <Color Us> void initialize();
  template <Color Us, PieceType Pt> Score pieces();
  template <Color Us> Score king() const;
  template <Color Us> Score threats() const;
  template <Color Us> Score passed() const;
  template <Color Us> Score space() const;
  Value winnable(Score score) const;

  // Adds the two halves without averaging them, and widens the margin with the size of bestValue
  // and with the material left. With bestValue 200 and 6400 of non-pawn material, the first
  // threshold becomes 3130 + 250 + 200 = 3580.
  bool lazy_exit(Score score, Value threshold) const {
    return std::abs(mg_value(score) + eg_value(score)) >
           threshold + std::abs(ctx.bestValue) * 5 / 4 + pos.non_pawn_material() / 32;
  }

  // Both references are borrowed, so the position and the context must outlive this object.
  const Position& pos;
  const Context& ctx;
  // Null until value() probes the tables. The material pointer is needed by winnable; the pawn
  // pointer by most of the other steps, starting with initialize.
  Material::Entry* material = nullptr;
  Pawns::Entry* pawns = nullptr;

  // Squares that count towards each colour's mobility; threats also uses them as landing squares
  // against the queen.
  Bitboard mobilityZone[ColorNB] = {};
  Score mobility[ColorNB] = {ScoreZero, ScoreZero};

  // attackMap[c][pt]: squares attacked by c's pieces of type pt; [c][ALL_PIECES]
  // is the union. Empty until initialize and pieces fill it, so a missing
  // piece kind simply attacks nothing.
  Bitboard attackMap[ColorNB][PieceTypeNB] = {};

  // Squares attacked at least twice by a colour (pawn pairs included).
  Bitboard doubleAttack[ColorNB] = {};

  // The zone is indexed by the king's own colour, but the three counters below are indexed by the
  // attacking colour. Danger to the white king is therefore read from kingZone[WHITE] and
  // kingAttackerCount[BLACK].
  Bitboard kingZone[ColorNB] = {};
  int kingAttackerCount[ColorNB] = {};
  int kingAttackerWeight[ColorNB] = {};
  int kingZoneHits[ColorNB] = {};
};

// Prepares one colour's maps and also resets the other colour's attack counters. Both colours must
// be done before any pieces call: pieces<WHITE> reads Black's king zone and king attacks, and a
// later initialize<BLACK> would wipe the counts White had gathered.
template <Tracing T>
template <Color Us>
void Evaluation<T>::initialize() {
  constexpr Color Them = ~Us;
  constexpr Direction Down = pawn_push(Them);
  constexpr Bitboard LowRanks = Us == WHITE ? Rank2BB | Rank3BB : Rank7BB | Rank6BB;

  const Square ksq = pos.square<KING>(Us);
  const Bitboard dblPawnAttacks = pawn_double_attacks_bb<Us>(pos.pieces(Us, PAWN));

  // Pawns that are blocked or not yet advanced do not count as mobility squares.
  const Bitboard low = pos.pieces(Us, PAWN) & (shift<Down>(pos.pieces()) | LowRanks);

  // Squares of own knights, bishops and rooks stay in the zone unless they block a line to the
  // king, so protecting them counts as mobility. Squares hit by enemy pawns are left out.
  mobilityZone[Us] = ~(low | pos.pieces(Us, KING, QUEEN) | pos.blockers_for_king(Us) |
                       pawns->pawn_attacks(Them));

  attackMap[Us][KING] = attacks_bb<KING>(ksq);
  attackMap[Us][PAWN] = pawns->pawn_attacks(Us);
  attackMap[Us][ALL_PIECES] = attackMap[Us][KING] | attackMap[Us][PAWN];
  // Holds just pawn and king overlaps at this point; pieces adds the overlap of each further
  // piece.
  doubleAttack[Us] = dblPawnAttacks | (attackMap[Us][KING] & attackMap[Us][PAWN]);

  // The zone is centred off the edge, so a king in the corner still has a 3x3 zone.
  const Square centre = make_square(std::clamp(file_of(ksq), FileB, FileG),
                                    std::clamp(rank_of(ksq), Rank2, Rank7));
  // Kings on g1 and h1 both give centre g2, and so the same nine squares from f1 to h3.
  kingZone[Us] = attacks_bb<KING>(centre) | centre;

  // Counts zone squares hit by enemy pawns, not the pawns themselves. The weight starts at zero,
  // so pawns alone add nothing to the product in king(), but they multiply the weight of pieces
  // that join in.
  kingAttackerCount[Them] = popcount(kingZone[Us] & pawns->pawn_attacks(Them));
  kingAttackerWeight[Them] = kingZoneHits[Them] = 0;

  // Squares guarded by two own pawns leave the zone. This comes after the pawn count above, which
  // still uses the full zone.
  kingZone[Us] &= ~dblPawnAttacks;
}

// Scores all pieces of one type and, as a side effect, records their attacks, mobility and
// pressure on the enemy king. The piece types may run in any order after initialize, but king,
// passed, threats and space need the maps of both colours complete.
template <Tracing T>
template <Color Us, PieceType Pt>
Score Evaluation<T>::pieces() {
  constexpr Color Them = ~Us;
  constexpr Direction Down = pawn_push(Them);
  constexpr Bitboard OutpostRanks =
      Us == WHITE ? Rank4BB | Rank5BB | Rank6BB : Rank5BB | Rank4BB | Rank3BB;

  const Square ksq = pos.square<KING>(Us);
  Bitboard bb = pos.pieces(Us, Pt);
  Score score = ScoreZero;

  while (bb) {
    const Square s = pop_lsb(bb);

    // Sliders see through pieces that move along the same lines.
    Bitboard b = Pt == BISHOP ? attacks_bb<BISHOP>(s, pos.pieces() ^ pos.pieces(QUEEN))
               : Pt == ROOK   ? attacks_bb<ROOK>(s, pos.pieces() ^ pos.pieces(QUEEN) ^
                                                        pos.pieces(Us, ROOK))
                              : attacks_bb<Pt>(s, pos.pieces());

    // A pinned piece keeps just the squares on the line through its king. A pinned knight keeps
    // none, so it attacks nothing and gets the lowest mobility entry.
    if (pos.blockers_for_king(Us) & s) b &= line_bb(ksq, s);

    // Must come before b joins the union below; otherwise every square of b would look attacked
    // twice.
    doubleAttack[Us] |= attackMap[Us][ALL_PIECES] & b;
    attackMap[Us][Pt] |= b;
    attackMap[Us][ALL_PIECES] |= b;

    // The two bonuses in the else branches go to a rook or bishop that misses the zone now but
    // would reach it along its file or with just pawns in the way. The hits count squares next to
    // the enemy king, not zone squares.
    if (b & kingZone[Them]) {
      kingAttackerCount[Us]++;
      kingAttackerWeight[Us] += KingAttackWeights[Pt];
      kingZoneHits[Us] += popcount(b & attackMap[Them][KING]);
    } else if (Pt == ROOK && (file_bb(s) & kingZone[Them])) {
      score += RookOnKingZoneFile;
    } else if (Pt == BISHOP && (attacks_bb<BISHOP>(s, pos.pieces(PAWN)) & kingZone[Them])) {
      score += BishopOnKingZone;
    }

    // The index stays inside the filled part of each row: at most 8 squares for a knight, 13 for a
    // bishop, 14 for a rook and 27 for a queen.
    const int mob = popcount(b & mobilityZone[Us]);
    mobility[Us] += MobilityBonus[Pt - KNIGHT][mob];

    if (Pt == BISHOP || Pt == KNIGHT) {
      // An outpost lies outside the enemy pawns' attack span and is either guarded by an own pawn
      // or directly behind a pawn of either colour.
      const Bitboard outposts = OutpostRanks & ~pawns->attack_span(Them) &
                                (attackMap[Us][PAWN] | shift<Down>(pos.pieces(PAWN)));
      const Bitboard targets = pos.pieces(Them) & ~pos.pieces(PAWN);
      const Bitboard half = (QueenSideBB & s) ? QueenSideBB : KingSideBB;

      // A knight on a wing outpost that attacks no enemy piece, with at most one such piece on
      // that half of the board, is paid by the pawns there. Four pawns give S(4, 40) in place of
      // the usual S(57, 38).
      if (Pt == KNIGHT && (outposts & s & ~CenterFilesBB) && !(b & targets) &&
          !more_than_one(targets & half))
        score += EdgeOutpostPawnBonus * popcount(pos.pieces(PAWN) & half);
      else if (outposts & s)
        score += Pt == KNIGHT ? KnightOutpost : BishopOutpost;
      else if (Pt == KNIGHT && (b & outposts & ~pos.pieces(Us)))
        score += KnightReachableOutpost;

      if (shift<Down>(pos.pieces(PAWN)) & s) score += MinorBehindPawnBonus;

      score -= (Pt == KNIGHT ? KnightKingDistance : BishopKingDistance) * distance(s, ksq);

      if (Pt == BISHOP) {
        const Bitboard blocked = pos.pieces(Us, PAWN) & shift<Down>(pos.pieces());
        const Bitboard sameColour = DarkSquares & s ? DarkSquares : ~DarkSquares;

        // The last factor is zero for a pawn-protected bishop when no own centre pawn is blocked.
        // An unprotected bishop on the c-file with three own pawns on its colour and one blocked
        // centre pawn loses S(2, 8) * 3 * 2 = S(12, 48).
        score -= BishopPawns[edge_distance(file_of(s))] *
                 popcount(pos.pieces(Us, PAWN) & sameColour) *
                 (!(attackMap[Us][PAWN] & s) + popcount(blocked & CenterFilesBB));

        // Uses an empty board, so enemy pawns hidden behind other pieces count too.
        score -= BishopXRayPawn * popcount(attacks_bb<BISHOP>(s) & pos.pieces(Them, PAWN));

        // Needs two centre squares in view with just pawns as blockers. A bishop on g2 can see e4
        // and d5, while one standing on d4 sees e5 alone and gets nothing.
        if (more_than_one(attacks_bb<BISHOP>(s, pos.pieces(PAWN)) & CenterBB))
          score += BishopLongDiagonal;

        // A Chess960 bishop in its corner behind its own pawn is nearly lost.
        if (pos.is_chess960() &&
            (s == relative_square(Us, A1) || s == relative_square(Us, H1))) {
          // The diagonal step out of the corner, such as a1 to b2 for White or h8 to g7 for Black.
          const Direction d = pawn_push(Us) + (file_of(s) == FileA ? East : West);
          if (pos.piece_on(s + d) == make_piece(Us, PAWN))
            score -= !pos.empty(s + d + pawn_push(Us)) ? CorneredBishopStuck : CorneredBishopFree;
        }
      }
    }

    if (Pt == ROOK) {
      if (!(pos.pieces(Us, PAWN) & file_bb(s))) {
        score += RookOnOpenFile[!(pos.pieces(Them, PAWN) & file_bb(s))];
      } else {
        if (pos.pieces(Us, PAWN) & shift<Down>(pos.pieces()) & file_bb(s)) score -= RookClosedFile;

        // A rook shut in by its own uncastled king; worse when castling can no longer free it.
        if (mob <= 3) {
          const File kf = file_of(ksq);
          // True when the rook stands between its king and the nearer edge: king g1 with rook h1,
          // or king c1 with rook a1. With no castling rights left the penalty doubles to S(110,
          // 26).
          if ((kf < FileE) == (file_of(s) < kf))
            score -= RookTrapped * (1 + !pos.castling_rights(Us));
        }
      }
    }

    if (Pt == QUEEN) {
      // A discovered attack or a pin on the queen by an enemy bishop or rook.
      const Bitboard snipers = (attacks_bb<BISHOP>(s) & pos.pieces(Them, BISHOP)) |
                               (attacks_bb<ROOK>(s) & pos.pieces(Them, ROOK));
      // Snipers are taken out so that one standing in front of another does not count as the
      // blocker.
      const Bitboard occupancy = pos.pieces() ^ snipers;
      Bitboard sn = snipers;
      while (sn) {
        const Bitboard between = between_bb(s, pop_lsb(sn)) & occupancy;
        // Exactly one man in between, of either colour, triggers the penalty. The break charges it
        // once per queen, however many snipers there are.
        if (between && !more_than_one(between)) {
          score -= QueenWeak;
          break;
        }
      }
    }
  }

  if constexpr (T == DoTrace) Trace::add(Pt, Us, score);

  return score;
}

// Starts from the pawn shelter score, gathers the enemy's attack into one danger number and turns
// that into a penalty. It reads both colours' maps and mobility, so it runs after all pieces
// calls.
template <Tracing T>
template <Color Us>
Score Evaluation<T>::king() const {
  constexpr Color Them = ~Us;
  constexpr Bitboard Camp = Us == WHITE ? AllSquares ^ Rank6BB ^ Rank7BB ^ Rank8BB
                                        : AllSquares ^ Rank1BB ^ Rank2BB ^ Rank3BB;

  const Square ksq = pos.square<KING>(Us);
  Score score = pawns->template king_safety<Us>(pos);

  // Attacked by the enemy, defended at most once, and only by our king or queen.
  const Bitboard weak = attackMap[Them][ALL_PIECES] & ~doubleAttack[Us] &
                        (~attackMap[Us][ALL_PIECES] | attackMap[Us][KING] | attackMap[Us][QUEEN]);

  // Squares from which a check cannot be answered by capturing the checker cheaply.
  const Bitboard safe = ~pos.pieces(Them) &
                        (~attackMap[Us][ALL_PIECES] | (weak & doubleAttack[Them]));

  // Our queen is made transparent, so a check along a line she now blocks is still seen.
  const Bitboard occupancy = pos.pieces() ^ pos.pieces(Us, QUEEN);
  const Bitboard b1 = attacks_bb<ROOK>(ksq, occupancy);
  const Bitboard b2 = attacks_bb<BISHOP>(ksq, occupancy);

  int danger = 0;
  Bitboard unsafeChecks = 0;

  // Each checking type adds either its safe-check danger or, failing that, its squares to
  // unsafeChecks, which weigh much less.
  const Bitboard rookChecks = b1 & attackMap[Them][ROOK] & safe;
  if (rookChecks)
    danger += SafeCheck[ROOK][more_than_one(rookChecks)];
  else
    unsafeChecks |= b1 & attackMap[Them][ROOK];

  // Squares already counted as rook checks are skipped, as are squares our queen guards. Unlike
  // the other types, a queen check that is not safe adds nothing.
  const Bitboard queenChecks = (b1 | b2) & attackMap[Them][QUEEN] & safe &
                               ~attackMap[Us][QUEEN] & ~rookChecks;
  if (queenChecks) danger += SafeCheck[QUEEN][more_than_one(queenChecks)];

  const Bitboard bishopChecks = b2 & attackMap[Them][BISHOP] & safe & ~queenChecks;
  if (bishopChecks)
    danger += SafeCheck[BISHOP][more_than_one(bishopChecks)];
  else
    unsafeChecks |= b2 & attackMap[Them][BISHOP];

  const Bitboard knightChecks = attacks_bb<KNIGHT>(ksq) & attackMap[Them][KNIGHT];
  if (knightChecks & safe)
    danger += SafeCheck[KNIGHT][more_than_one(knightChecks & safe)];
  else
    unsafeChecks |= knightChecks;

  const Bitboard flank = KingFlank[file_of(ksq)] & Camp;
  const Bitboard flankAttacked = attackMap[Them][ALL_PIECES] & flank;
  // A flank square the enemy attacks twice counts twice; our own defence below counts each square
  // once.
  const int flankAttack = popcount(flankAttacked) + popcount(flankAttacked & doubleAttack[Them]);
  const int flankDefence = popcount(attackMap[Us][ALL_PIECES] & flank);

  // Attackers multiply: a knight and a queen on the zone, with no pawn hits, give 2 * (81 + 10) =
  // 182. Flank pressure grows with its square, so 12 gives 3 * 144 / 8 = 54. A missing enemy queen
  // takes off 873, and a good shelter score lowers the total as well.
  danger += kingAttackerCount[Them] * kingAttackerWeight[Them] +
            183 * popcount(kingZone[Us] & weak) + 148 * popcount(unsafeChecks) +
            98 * popcount(pos.blockers_for_king(Us)) + 69 * kingZoneHits[Them] +
            3 * flankAttack * flankAttack / 8 + mg_value(mobility[Them] - mobility[Us]) -
            873 * !pos.count<QUEEN>(Them) -
            100 * bool(attackMap[Us][KNIGHT] & attackMap[Us][KING]) - 6 * mg_value(score) / 8 -
            4 * flankDefence + 37;

  // Danger of 800 costs S(156, 50). The threshold also keeps negative danger out, whose square
  // would otherwise read as a penalty.
  if (danger > 100) score -= make_score(danger * danger / 4096, danger / 16);

  // Looks at the whole flank for pawns of either colour, not just at our side of the board.
  if (!(pos.pieces(PAWN) & KingFlank[file_of(ksq)])) score -= KingPawnlessFlank;

  score -= KingFlankAttack * flankAttack;

  if constexpr (T == DoTrace) Trace::add(KING, Us, score);

  return score;
}

// Scores attacks on enemy men that the finished attack maps show, and adds threats that one safe
// pawn push would create.
template <Tracing T>
template <Color Us>
Score Evaluation<T>::threats() const {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawn_push(Us);
  constexpr Bitboard Rank3 = Us == WHITE ? Rank3BB : Rank6BB;

  Score score = ScoreZero;

  const Bitboard nonPawnEnemies = pos.pieces(Them) & ~pos.pieces(PAWN);
  // Squares the enemy holds firmly: guarded by a pawn, or attacked twice by them and not twice by
  // us.
  const Bitboard strong = attackMap[Them][PAWN] | (doubleAttack[Them] & ~doubleAttack[Us]);
  const Bitboard defended = nonPawnEnemies & strong;
  const Bitboard weak = pos.pieces(Them) & ~strong & attackMap[Us][ALL_PIECES];

  if (defended | weak) {
    // Minor pieces earn the bonus even against firmly defended pieces, though not such pawns; the
    // rook and king terms below require a weak target.
    Bitboard b = (defended | weak) & (attackMap[Us][KNIGHT] | attackMap[Us][BISHOP]);
    while (b) score += ThreatByMinor[type_of(pos.piece_on(pop_lsb(b)))];

    b = weak & attackMap[Us][ROOK];
    while (b) score += ThreatByRook[type_of(pos.piece_on(pop_lsb(b)))];

    if (weak & attackMap[Us][KING]) score += ThreatByKingBonus;

    // A weak target hangs when nothing defends it or when it is a piece we attack twice.
    b = ~attackMap[Them][ALL_PIECES] | (nonPawnEnemies & doubleAttack[Us]);
    score += HangingBonus * popcount(weak & b);

    score += WeakQueenDefence * popcount(weak & attackMap[Them][QUEEN]);
  }

  score += RestrictedMove *
           popcount(attackMap[Them][ALL_PIECES] & ~strong & attackMap[Us][ALL_PIECES]);

  const Bitboard safe = ~attackMap[Them][ALL_PIECES] | attackMap[Us][ALL_PIECES];

  Bitboard b = pawn_attacks_bb<Us>(pos.pieces(Us, PAWN) & safe) & nonPawnEnemies;
  score += SafePawnThreat * popcount(b);

  // Single pushes first, then a second step for pawns that landed on their third rank, so both
  // squares of a double push must be empty.
  b = shift<Up>(pos.pieces(Us, PAWN)) & ~pos.pieces();
  b |= shift<Up>(b & Rank3) & ~pos.pieces();
  b &= ~attackMap[Them][PAWN] & safe;
  // Counts the pieces that would be hit, so a piece reachable by two different pushes counts once.
  score += PawnPushThreat * popcount(pawn_attacks_bb<Us>(b) & nonPawnEnemies);

  // The square lookup needs exactly one enemy queen. If we have no queen ourselves, both bonuses
  // below are doubled.
  if (pos.count<QUEEN>(Them) == 1) {
    const bool oneQueen = pos.count<QUEEN>(Us) == 0;
    const Square q = pos.square<QUEEN>(Them);
    const Bitboard zone = mobilityZone[Us] & ~pos.pieces(Us, PAWN) & ~strong;

    b = attackMap[Us][KNIGHT] & attacks_bb<KNIGHT>(q);
    score += KnightOnQueenBonus * popcount(b & zone) * (1 + oneQueen);

    b = (attackMap[Us][BISHOP] & attacks_bb<BISHOP>(q, pos.pieces())) |
        (attackMap[Us][ROOK] & attacks_bb<ROOK>(q, pos.pieces()));
    // The slider itself is one attacker of the square, so requiring a double attack means
    // something else supports it there.
    score += SliderOnQueenBonus * popcount(b & zone & doubleAttack[Us]) * (1 + oneQueen);
  }

  if constexpr (T == DoTrace) Trace::add(Trace::Threat, Us, score);

  return score;
}

// Values each passed pawn by rank, then by king distances and by how free its path is. The path
// test uses both colours' attack maps, so the piece pass must be complete.
template <Tracing T>
template <Color Us>
Score Evaluation<T>::passed() const {
  constexpr Color Them = ~Us;
  constexpr Direction Up = pawn_push(Us);
  constexpr Direction Down = pawn_push(Them);

  const Square ourKing = pos.square<KING>(Us);
  const Square theirKing = pos.square<KING>(Them);

  Bitboard b = pawns->passed_pawns(Us);
  const Bitboard blockedPassers = b & shift<Down>(pos.pieces(Them, PAWN));
  if (blockedPassers) {
    // A blocked candidate still counts when a neighbour can advance beside it.
    const Bitboard helpers = shift<Up>(pos.pieces(Us, PAWN)) & ~pos.pieces(Them) &
                             (~doubleAttack[Them] | attackMap[Us][ALL_PIECES]);
    // Drops a blocked passer unless a pawn on a neighbouring file can step to the square next to
    // it, and that square is not attacked twice or is covered by us.
    b &= ~blockedPassers | shift<West>(helpers) | shift<East>(helpers);
  }

  Score score = ScoreZero;
  while (b) {
    const Square s = pop_lsb(b);
    const int r = relative_rank(Us, s);
    Score bonus = PassedRank[r];

    if (r >= Rank4) {
      // Grows from 2 on the fourth rank through 7 and 12 to 17 on the seventh.
      const int w = 5 * r - 13;
      const Square blockSq = s + Up;

      // On the sixth rank, with the enemy king 5 squares from the block square and ours 2 away,
      // the endgame half gains 12 * (23 - 4) = 228.
      bonus += make_score(0, w * (std::min(distance(theirKing, blockSq), 5) * 19 / 4 -
                                  std::min(distance(ourKing, blockSq), 5) * 2));

      // From the seventh rank the square after next would lie off the board, so this step is
      // skipped.
      if (r != Rank7) bonus -= make_score(0, w * std::min(distance(ourKing, blockSq + Up), 5));

      if (pos.empty(blockSq)) {
        const Bitboard toQueen = forward_file_bb(Us, s);
        Bitboard unsafe = passed_pawn_span(Us, s);
        const Bitboard behind = forward_file_bb(Them, s) & pos.pieces(ROOK, QUEEN);

        // With an enemy rook or queen behind the pawn, the whole span stays unsafe; otherwise just
        // squares the enemy attacks or occupies do.
        if (!(pos.pieces(Them) & behind))
          unsafe &= attackMap[Them][ALL_PIECES] | pos.pieces(Them);

        int k = !unsafe                              ? 36
              : !(unsafe & ~attackMap[Us][PAWN])     ? 30
              : !(unsafe & toQueen)                  ? 17
              : !(unsafe & blockSq)                  ? 7
                                                     : 0;

        // Support adds 5 even when the path itself earned 0. A clear, supported path on the sixth
        // rank gives 41 * 12 = 492 in both halves.
        if ((pos.pieces(Us) & behind) || (attackMap[Us][ALL_PIECES] & blockSq)) k += 5;

        bonus += make_score(k * w, k * w);
      }
    }

    // Costs nothing on the edge files and S(33, 24) on the two centre files.
    bonus -= PassedFilePenalty * edge_distance(file_of(s));
    score += bonus;
  }

  if constexpr (T == DoTrace) Trace::add(Trace::Passed, Us, score);

  return score;
}

// Rewards room behind the centre pawns, in the middlegame half alone.
template <Tracing T>
template <Color Us>
Score Evaluation<T>::space() const {
  constexpr Color Them = ~Us;
  constexpr Direction Down = pawn_push(Them);
  constexpr Bitboard SpaceMask = Us == WHITE ? CenterFilesBB & (Rank2BB | Rank3BB | Rank4BB)
                                             : CenterFilesBB & (Rank7BB | Rank6BB | Rank5BB);

  if (pos.non_pawn_material() < SpaceMinMaterial) return ScoreZero;

  const Bitboard safe = SpaceMask & ~pos.pieces(Us, PAWN) & ~attackMap[Them][PAWN];

  Bitboard behind = pos.pieces(Us, PAWN);
  behind |= shift<Down>(behind);
  // The first shift covers one square behind each pawn; shifting that result by two extends it to
  // three.
  behind |= shift<Down + Down>(behind);

  // A safe square behind a pawn that no enemy piece attacks counts twice.
  const int bonus = popcount(safe) + popcount(behind & safe & ~attackMap[Them][ALL_PIECES]);
  const int weight = pos.count<ALL_PIECES>(Us) - 3 + std::min(pawns->blocked_count(), 9);
  // With a bonus of 12, 14 men and 4 blocked pawns, the weight is 15 and the score 12 * 225 / 16 =
  // 168.
  const Score score = make_score(bonus * weight * weight / 16, 0);

  if constexpr (T == DoTrace) Trace::add(Trace::Space, Us, score);

  return score;
}

// Adjusts the White-view total by how winnable the position looks, shrinks the endgame half for
// drawish material and blends the halves into one number.
template <Tracing T>
Value Evaluation<T>::winnable(Score score) const {
  const Square wk = pos.square<KING>(WHITE);
  const Square bk = pos.square<KING>(BLACK);

  // Rises as the kings stand further apart in files and as each advances: e1 against e8 gives -7.
  const int outflanking = distance<File>(wk, bk) + int(rank_of(wk) - rank_of(bk));
  const bool bothFlanks = (pos.pieces(PAWN) & QueenSideBB) && (pos.pieces(PAWN) & KingSideBB);
  const bool almostUnwinnable = outflanking < 0 && !bothFlanks;
  const bool infiltration = rank_of(wk) > Rank4 || rank_of(bk) < Rank5;

  // With all 16 pawns, none passed, both flanks in play, pieces on the board and kings on g1 and
  // g8, this is 192 - 63 + 21 - 110 = 40.
  const int complexity = 9 * pawns->passed_count() + 12 * pos.count<PAWN>() + 9 * outflanking +
                         21 * bothFlanks + 24 * infiltration + 51 * !pos.non_pawn_material() -
                         43 * almostUnwinnable - 110;

  int mg = mg_value(score);
  int eg = eg_value(score);

  // The middlegame half can just shrink towards zero, while the endgame half may also grow;
  // neither changes sign. With complexity -60, mg 40 and eg -30, u is -10 and v is 30, leaving 30
  // and 0.
  const int u = ((mg > 0) - (mg < 0)) * std::clamp(complexity + 50, -std::abs(mg), 0);
  const int v = ((eg > 0) - (eg < 0)) * std::max(complexity, -std::abs(eg));
  mg += u;
  eg += v;

  // An eg of exactly zero picks Black, which does not matter because the factor multiplies zero.
  const Color strong = eg > ValueDraw ? WHITE : BLACK;
  int sf = material->scale_factor(pos, strong);

  // Runs when the material entry left the factor at normal; a special factor from there is kept as
  // it is.
  if (sf == ScaleFactorNormal) {
    const bool notBothFlanks = !bothFlanks;
    const Bitboard strongPawns = pos.pieces(strong, PAWN);

    if (pos.opposite_bishops()) {
      if (pos.non_pawn_material(WHITE) == BishopValueMg &&
          pos.non_pawn_material(BLACK) == BishopValueMg)
        sf = 18 + 4 * popcount(pawns->passed_pawns(strong));
      else
        sf = 22 + 3 * pos.count<ALL_PIECES>(strong);
    } else if (pos.non_pawn_material(WHITE) == RookValueMg &&
               pos.non_pawn_material(BLACK) == RookValueMg &&
               pos.count<PAWN>(strong) - pos.count<PAWN>(~strong) <= 1 &&
               bool(KingSideBB & strongPawns) != bool(QueenSideBB & strongPawns) &&
               (attacks_bb<KING>(pos.square<KING>(~strong)) & pos.pieces(~strong, PAWN))) {
      // Level rook endings: at most one extra pawn, the stronger side's pawns all on one flank,
      // and the defending king next to a pawn of its own.
      sf = 36;
    } else if (pos.count<QUEEN>() == 1) {
      const Color without = pos.count<QUEEN>(WHITE) == 1 ? BLACK : WHITE;
      // Each knight or bishop of the side without the queen raises the factor by 3.
      sf = 37 + 3 * (pos.count<KNIGHT>(without) + pos.count<BISHOP>(without));
    } else {
      sf = 36 + std::min(7 * pos.count<PAWN>(strong), 28) - 4 * notBothFlanks;
    }

    // Applied once more in every case, on top of the line above.
    sf -= 4 * notBothFlanks;
  }

  const int phase = material->game_phase();
  // Phase 128 is pure middlegame, 0 pure endgame. With mg 100, eg 60, sf 32 and phase 64, the
  // result is (6400 + 1920) / 128 = 65.
  const Value result = Value((mg * phase + eg * sf * (128 - phase) / 64) / 128);

  if constexpr (T == DoTrace) {
    Trace::add(Trace::Winnable, make_score(u, eg * sf / 64 - eg_value(score)));
    Trace::add(Trace::Total, make_score(mg, eg * sf / 64));
  }

  return result;
}

// Runs the terms in the order their shared maps require. The first lazy exit skips everything
// based on attack maps, the second just threats and space; winnable runs after either.
template <Tracing T>
Value Evaluation<T>::value() {
  material = Material::probe(pos, ctx.material);
  // Returned without the final sign flip, because these evaluators already answer for the side to
  // move.
  if (material->has_value_function()) return material->endgame_value(pos);

  pawns = Pawns::probe(pos, ctx.pawns);

  Score score = pos.psq_score() + material->imbalance() + pawns->pawn_score(WHITE) -
                pawns->pawn_score(BLACK);

  if (!lazy_exit(score, LazyThresholdA)) {
    initialize<WHITE>();
    initialize<BLACK>();

    score += pieces<WHITE, KNIGHT>() - pieces<BLACK, KNIGHT>();
    score += pieces<WHITE, BISHOP>() - pieces<BLACK, BISHOP>();
    score += pieces<WHITE, ROOK>() - pieces<BLACK, ROOK>();
    score += pieces<WHITE, QUEEN>() - pieces<BLACK, QUEEN>();

    // Complete once all eight pieces calls above have run.
    score += mobility[WHITE] - mobility[BLACK];

    score += king<WHITE>() - king<BLACK>();
    score += passed<WHITE>() - passed<BLACK>();

    if (!lazy_exit(score, LazyThresholdB)) {
      score += threats<WHITE>() - threats<BLACK>();
      score += space<WHITE>() - space<BLACK>();
    }
  }

  const Value v = winnable(score);

  // After the first lazy exit the mobility recorded here is zero for both sides.
  if constexpr (T == DoTrace) {
    Trace::add(Trace::Material, pos.psq_score());
    Trace::add(Trace::Imbalance, material->imbalance());
    Trace::add(PAWN, pawns->pawn_score(WHITE), pawns->pawn_score(BLACK));
    Trace::add(Trace::Mobility, mobility[WHITE], mobility[BLACK]);
  }

  return pos.side_to_move() == WHITE ? v : -v;
}

// Keeps static values outside the range reserved for tablebase wins, so search cannot mistake an
// estimate for a proven result.
constexpr Value EvalLimit = ValueTbWinInMaxPly - 1;

// Tables for callers that bring none, one set per native thread, so that such a
// call never shares a table with another thread.
Context& ownerless_context() {
  thread_local Material::Table material;
  thread_local Pawns::Table pawns;
  // Built once per thread from the tables above. Its best value is zero, so it does not widen the
  // lazy margins.
  thread_local Context ctx{material, pawns, ValueZero};
  return ctx;
}

}  // namespace

namespace Detail {

// Correction for a bishop in its corner behind its own pawn, added to the network's value in
// Chess960. The classical evaluation has its own term for this, so it does not go through here.
Value fix_FRC(const Position& pos) {
  constexpr Bitboard Corners = (1ULL << A1) | (1ULL << H1) | (1ULL << A8) | (1ULL << H8);

  // Skips the four piece tests when no bishop stands on a corner.
  if (!(pos.pieces(BISHOP) & Corners)) return ValueZero;

  int correction = 0;
  if (pos.piece_on(A1) == W_BISHOP && pos.piece_on(B2) == W_PAWN) correction -= 50;
  if (pos.piece_on(H1) == W_BISHOP && pos.piece_on(G2) == W_PAWN) correction -= 50;
  if (pos.piece_on(A8) == B_BISHOP && pos.piece_on(B7) == B_PAWN) correction += 50;
  if (pos.piece_on(H8) == B_BISHOP && pos.piece_on(G7) == B_PAWN) correction += 50;

  // The correction is in White's view: a white bishop on a1 behind a pawn on b2 gives -250 with
  // White to move and 250 with Black to move.
  return pos.side_to_move() == WHITE ? Value(5 * correction) : Value(-5 * correction);
}

}  // namespace Detail

Value classical(const Position& pos, const Context& ctx) {
  return Evaluation<NoTrace>(pos, ctx).value();
}

Value evaluate(const Position& pos, const Context& ctx) {
  Value v;
  if (useNNUE) {
    // The network path leaves ctx untouched; its tables serve the classical evaluation.
    v = NNUE::evaluate(pos, true);
    if (pos.is_chess960()) v += Detail::fix_FRC(pos);
  } else {
    v = classical(pos, ctx);
  }
  return std::clamp(v, -EvalLimit, EvalLimit);
}

Value evaluate(const Position& pos) { return evaluate(pos, ownerless_context()); }

namespace Trace {

Value classical_traced(const Position& pos, const Context& ctx) {
  // Clears the shared trace first, since a lazy exit or a known ending skips some terms and would
  // leave old values in their place.
  clear();
  return Evaluation<DoTrace>(pos, ctx).value();
}

}  // namespace Trace

}  // namespace Eval
}  // namespace Torvane
