#include "board/position.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <sstream>

#include "board/movegen.h"

namespace Torvane {

namespace Zobrist {
Key psq[PieceNB][SquareNB];
Key enpassant[FileNB];
Key castling[CastlingRightNB];
Key side, noPawns;
}  // namespace Zobrist

namespace {

constexpr Piece Pieces[] = {W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                            B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING};

// Cuckoo tables of the reversible moves, keyed by the position-key difference a
// move makes: has_repetition_cycle finds in O(1) whether one move could return
// to an earlier position.
Key cuckoo[8192];
Move cuckooMove[8192];

inline int cuckoo_h1(Key h) { return int(h & 0x1FFF); }
inline int cuckoo_h2(Key h) { return int((h >> 16) & 0x1FFF); }

constexpr int CounterLimit = 10000;

void no_hash_prefetch(Key) {}
void no_material_prefetch(Thread*, Key) {}

Position::PrefetchHooks prefetch = {no_hash_prefetch, no_material_prefetch};

// Reads an optionally signed decimal integer at fen[i] the way a stream would
// (no leading whitespace is skipped here); clamps it to 0..CounterLimit.
bool read_counter(const std::string& fen, std::size_t& i, int& out) {
  std::size_t j = i;
  bool negative = false;
  if (j < fen.size() && (fen[j] == '+' || fen[j] == '-')) negative = fen[j++] == '-';
  if (j >= fen.size() || !std::isdigit((unsigned char)fen[j])) return false;
  long long v = 0;
  while (j < fen.size() && std::isdigit((unsigned char)fen[j])) {
    v = std::min(v * 10 + (fen[j] - '0'), 1000000LL);
    ++j;
  }
  i = j;
  out = negative ? 0 : int(std::min(v, (long long)CounterLimit));
  return true;
}

void skip_space(const std::string& fen, std::size_t& i) {
  while (i < fen.size() && std::isspace((unsigned char)fen[i])) ++i;
}

std::string square_name(Square s) {
  return std::string{char('a' + file_of(s)), char('1' + rank_of(s))};
}

// The rook a castling letter names: "K" the first own rook from the h-file
// inwards, "Q" the first from the a-file, "A".."H" the back-rank square of that
// file (its occupant is the caller's business). SquareNone when "K"/"Q" find none.
Square castling_letter_rook(const Piece* board, Color c, char up) {
  const Piece rook = make_piece(c, ROOK);
  if (up == 'K') {
    for (Square s = relative_square(c, H1); s >= relative_square(c, A1); --s)
      if (board[s] == rook) return s;
    return SquareNone;
  }
  if (up == 'Q') {
    for (Square s = relative_square(c, A1); s <= relative_square(c, H1); ++s)
      if (board[s] == rook) return s;
    return SquareNone;
  }
  return make_square(File(up - 'A'), relative_rank(c, Rank1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up tables

void Position::set_prefetch_hooks(const PrefetchHooks& hooks) { prefetch = hooks; }

void Position::init() {
  PRNG rng(1070372);

  for (Piece pc : Pieces)
    for (Square s = A1; s <= H8; ++s) Zobrist::psq[pc][s] = rng.rand<Key>();

  for (File f = FileA; f <= FileH; ++f) Zobrist::enpassant[f] = rng.rand<Key>();

  for (int cr = NoCastling; cr <= AnyCastling; ++cr) Zobrist::castling[cr] = rng.rand<Key>();

  Zobrist::side = rng.rand<Key>();
  Zobrist::noPawns = rng.rand<Key>();

  std::fill(std::begin(cuckoo), std::end(cuckoo), 0);
  std::fill(std::begin(cuckooMove), std::end(cuckooMove), MoveNone);
  for (Piece pc : Pieces) {
    if (type_of(pc) == PAWN) continue;
    for (Square s1 = A1; s1 <= H8; ++s1)
      for (Square s2 = Square(s1 + 1); s2 <= H8; ++s2)
        if (PseudoAttacks[type_of(pc)][s1] & s2) {
          Move move = make_move(s1, s2);
          Key key = Zobrist::psq[pc][s1] ^ Zobrist::psq[pc][s2] ^ Zobrist::side;
          int i = cuckoo_h1(key);
          while (true) {
            std::swap(cuckoo[i], key);
            std::swap(cuckooMove[i], move);
            if (move == MoveNone) break;  // reached an empty slot
            i = (i == cuckoo_h1(key)) ? cuckoo_h2(key) : cuckoo_h1(key);
          }
        }
  }
}

// ---------------------------------------------------------------------------
// FEN in and out

Position& Position::set(const std::string& fenStr, bool isChess960, StateInfo* si, Thread* th) {
  std::memset(static_cast<void*>(this), 0, sizeof(Position));
  std::memset(static_cast<void*>(si), 0, sizeof(StateInfo));
  st = si;
  st->epSquare = SquareNone;

  const std::string& fen = fenStr;
  std::size_t i = 0;
  const std::size_t n = fen.size();

  // 1. Placement, from A8 rank by rank downwards.
  int sq = A8;
  for (; i < n && !std::isspace((unsigned char)fen[i]); ++i) {
    const char token = fen[i];
    std::size_t idx;
    if (std::isdigit((unsigned char)token))
      sq += token - '0';
    else if (token == '/')
      sq -= 16;
    else if ((idx = std::string(PieceToChar).find(token)) != std::string::npos && token != ' ') {
      // Squares off the board cannot hold a piece; validate_fen rejects such text.
      if (sq >= A1 && sq <= H8 && board[sq] == NO_PIECE) put_piece(Piece(idx), Square(sq));
      ++sq;
    }
  }
  // 2. Side to move; the placement alone means White to move.
  skip_space(fen, i);
  sideToMove = (i == n || fen[i] == 'w') ? WHITE : BLACK;
  if (i < n) ++i;
  skip_space(fen, i);

  // 3. Castling rights, in standard ("KQkq") or file-letter notation. In
  // standard chess a letter names a corner ("K" and "H" the h-file rook, "Q" and
  // "A" the a-file one) and needs the king on e1/e8; a right whose king or rook
  // is not in place is dropped, as GUIs read such text: kept, the engine would
  // castle where the GUI sees a plain king step.
  for (; i < n && !std::isspace((unsigned char)fen[i]); ++i) {
    const char token = fen[i];
    const Color c = std::islower((unsigned char)token) ? BLACK : WHITE;
    const char up = char(std::toupper((unsigned char)token));
    Square rsq = SquareNone;
    if (isChess960 && (up == 'K' || up == 'Q' || (up >= 'A' && up <= 'H')))
      rsq = castling_letter_rook(board, c, up);
    else if (!isChess960 && (up == 'K' || up == 'H' || up == 'Q' || up == 'A') &&
             board[relative_square(c, E1)] == make_piece(c, KING)) {
      const Square corner = relative_square(c, up == 'K' || up == 'H' ? H1 : A1);
      if (board[corner] == make_piece(c, ROOK)) rsq = corner;
    }

    // Without a king (only possible for unchecked text) a right has no meaning.
    if (rsq != SquareNone && pieces(c, KING)) set_castling_right(c, rsq);
  }
  skip_space(fen, i);

  // 4. En passant square, one word, kept only when a capture could really
  // follow. An unreadable word is no square and still only one field.
  const std::size_t epStart = i;
  while (i < n && !std::isspace((unsigned char)fen[i])) ++i;
  if (i - epStart == 2) {
    const char col = fen[epStart], row = fen[epStart + 1];
    if (col >= 'a' && col <= 'h' && row == (sideToMove == WHITE ? '6' : '3')) {
      const Square ep = make_square(File(col - 'a'), sideToMove == WHITE ? Rank6 : Rank3);
      const Color us = sideToMove, them = ~us;
      if ((pawn_attacks_bb(them, ep) & pieces(us, PAWN)) &&
          (pieces(them, PAWN) & (ep + pawn_push(them))) &&
          !(pieces() & (ep | (ep + pawn_push(us)))))
        st->epSquare = ep;
    }
  }

  // 5. Half-move clock and full-move number; missing values stay 0, and
  // untrusted counters are clamped to a range that cannot overflow.
  int fullMove = 0;
  skip_space(fen, i);
  if (read_counter(fen, i, st->halfmoveClock)) {
    skip_space(fen, i);
    read_counter(fen, i, fullMove);
  }
  plyCount = std::max(2 * (fullMove - 1), 0) + (sideToMove == BLACK);

  chess960 = isChess960;
  owner = th;
  set_state(st);

  return *this;
}

// Records a castling right of colour c with the rook on rfrom.
void Position::set_castling_right(Color c, Square rfrom) {
  const Square kfrom = king_square(c);
  const CastlingRights cr = c & (kfrom < rfrom ? KingSide : QueenSide);

  st->castlingRights |= cr;
  castlingMask[kfrom] |= cr;
  castlingMask[rfrom] |= cr;
  castlingRook[cr] = rfrom;

  const Square kto = relative_square(c, cr & KingSide ? G1 : C1);
  const Square rto = relative_square(c, cr & KingSide ? F1 : D1);

  castlingPathBB[cr] = (between_bb(rfrom, rto) | between_bb(kfrom, kto)) & ~(kfrom | rfrom);
}

// Computes the whole state from the placement.
void Position::set_state(StateInfo* si) const {
  si->key = si->materialKey = 0;
  si->pawnKey = Zobrist::noPawns;
  si->nonPawnMaterial[WHITE] = si->nonPawnMaterial[BLACK] = ValueZero;
  si->checkers = attackers_to(king_square(sideToMove)) & pieces(~sideToMove);

  set_check_info(si);

  for (Bitboard b = pieces(); b;) {
    const Square s = pop_lsb(b);
    const Piece pc = piece_on(s);
    si->key ^= Zobrist::psq[pc][s];

    if (type_of(pc) == PAWN)
      si->pawnKey ^= Zobrist::psq[pc][s];
    else if (type_of(pc) != KING)
      si->nonPawnMaterial[color_of(pc)] += PieceValue[MG][pc];
  }

  if (si->epSquare != SquareNone) si->key ^= Zobrist::enpassant[file_of(si->epSquare)];

  if (sideToMove == BLACK) si->key ^= Zobrist::side;

  si->key ^= Zobrist::castling[si->castlingRights];

  for (Piece pc : Pieces)
    for (int cnt = 0; cnt < pieceCounts[pc]; ++cnt) si->materialKey ^= Zobrist::psq[pc][cnt];
}

// A position with the material of an endgame code such as "KRPKR" or "KRvK";
// only its material key matters to the callers.
Position& Position::set(const std::string& code, Color c, StateInfo* si) {
  assert(code[0] == 'K');

  const std::size_t k2 = code.find('K', 1);
  const std::size_t v = code.find('v');
  std::string sides[] = {code.substr(k2 == std::string::npos ? code.size() : k2),  // weak
                         code.substr(0, std::min(v, k2))};                          // strong
  assert(sides[0].size() > 0 && sides[0].size() < 8);
  assert(sides[1].size() > 0 && sides[1].size() < 8);

  // The side that is to be Black is written in lower case.
  std::string& black = sides[c == WHITE ? 0 : 1];
  std::transform(black.begin(), black.end(), black.begin(), [](char ch) { return char(std::tolower(ch)); });

  const std::string fenStr = "8/" + sides[0] + char(8 - sides[0].length() + '0') + "/8/8/8/8/" + sides[1] +
                             char(8 - sides[1].length() + '0') + "/8 w - - 0 10";

  return set(fenStr, false, si, nullptr);
}

std::string Position::fen() const {
  std::ostringstream ss;

  for (Rank r = Rank8; r >= Rank1; --r) {
    for (File f = FileA; f <= FileH; ++f) {
      int emptyCnt = 0;
      for (; f <= FileH && empty(make_square(f, r)); ++f) ++emptyCnt;
      if (emptyCnt) ss << emptyCnt;
      if (f <= FileH) ss << PieceToChar[piece_on(make_square(f, r))];
    }
    if (r > Rank1) ss << '/';
  }

  ss << (sideToMove == WHITE ? " w " : " b ");

  // In standard notation "K"/"Q" name the outermost rook; when the castling rook
  // is another one, the file letter keeps the written rights readable back.
  auto letter = [&](Color c, CastlingRights cr) {
    const Square rsq = castling_rook_square(cr);
    char ch = char('A' + file_of(rsq));
    if (!chess960) {
      const Piece rook = make_piece(c, ROOK);
      Square outer = SquareNone;
      if (cr & KingSide) {
        for (Square s = relative_square(c, H1); s >= relative_square(c, A1); --s)
          if (board[s] == rook) { outer = s; break; }
      } else {
        for (Square s = relative_square(c, A1); s <= relative_square(c, H1); ++s)
          if (board[s] == rook) { outer = s; break; }
      }
      if (outer == rsq) ch = (cr & KingSide) ? 'K' : 'Q';
    }
    return c == WHITE ? ch : char(std::tolower(ch));
  };

  if (can_castle(WhiteOO)) ss << letter(WHITE, WhiteOO);
  if (can_castle(WhiteOOO)) ss << letter(WHITE, WhiteOOO);
  if (can_castle(BlackOO)) ss << letter(BLACK, BlackOO);
  if (can_castle(BlackOOO)) ss << letter(BLACK, BlackOOO);
  if (!can_castle(AnyCastling)) ss << '-';

  ss << (ep_square() == SquareNone ? " - " : " " + square_name(ep_square()) + " ") << st->halfmoveClock << " "
     << 1 + (plyCount - (sideToMove == BLACK)) / 2;

  return ss.str();
}

bool Position::validate_fen(const std::string& fen, bool isChess960, std::string& reason) {
  const std::size_t n = fen.size();
  std::size_t i = 0;
  Piece board[SquareNB] = {};

  // Placement: exactly 8 ranks of exactly 8 squares.
  int rank = 7, file = 0, ranks = 1;
  for (; i < n && !std::isspace((unsigned char)fen[i]); ++i) {
    const char token = fen[i];
    std::size_t idx;
    if (token == '/') {
      if (file != 8) {
        reason = "rank " + std::to_string(rank + 1) + " has " + std::to_string(file) + " squares";
        return false;
      }
      if (++ranks > 8) {
        reason = "more than 8 ranks";
        return false;
      }
      --rank, file = 0;
    } else if (token >= '1' && token <= '8')
      file += token - '0';
    else if ((idx = std::string(PieceToChar).find(token)) != std::string::npos && token != ' ') {
      if (file < 8) board[make_square(File(file), Rank(rank))] = Piece(idx);
      ++file;
    } else {
      reason = std::isprint((unsigned char)token)
                   ? std::string("unexpected character '") + token + "' in the placement"
                   : "unexpected byte " + std::to_string(int((unsigned char)token)) +
                         " in the placement";
      return false;
    }
    if (file > 8) {
      reason = "rank " + std::to_string(rank + 1) + " has more than 8 squares";
      return false;
    }
  }
  if (ranks != 8) {
    reason = "expected 8 ranks, found " + std::to_string(ranks);
    return false;
  }
  if (file != 8) {
    reason = "rank 1 has " + std::to_string(file) + " squares";
    return false;
  }

  int counts[PieceNB] = {};
  for (Square s = A1; s <= H8; ++s) counts[board[s]]++;

  for (Color c : {WHITE, BLACK}) {
    const std::string name = c == WHITE ? "White" : "Black";
    if (counts[make_piece(c, KING)] != 1) {
      reason = name + " must have exactly one king";
      return false;
    }
    const int pawns = counts[make_piece(c, PAWN)];
    if (pawns > 8) {
      reason = name + " has more than 8 pawns";
      return false;
    }
    const int promoted = std::max(counts[make_piece(c, KNIGHT)] - 2, 0) +
                         std::max(counts[make_piece(c, BISHOP)] - 2, 0) +
                         std::max(counts[make_piece(c, ROOK)] - 2, 0) +
                         std::max(counts[make_piece(c, QUEEN)] - 1, 0);
    if (promoted > 8 - pawns) {
      reason = name + " has more promoted pieces than missing pawns";
      return false;
    }
  }

  for (Square s = A1; s <= H8; ++s)
    if (type_of(board[s]) == PAWN && (rank_of(s) == Rank1 || rank_of(s) == Rank8)) {
      reason = "pawn on " + square_name(s);
      return false;
    }

  // Side to move: "w" or "b", or nothing at all (the placement alone).
  skip_space(fen, i);
  Color stm = WHITE;
  if (i < n) {
    std::size_t j = i;
    while (j < n && !std::isspace((unsigned char)fen[j])) ++j;
    const std::string side = fen.substr(i, j - i);
    if (side != "w" && side != "b") {
      reason = "side to move '" + side.substr(0, 16) + (side.size() > 16 ? "..." : "") +
               "' is neither 'w' nor 'b'";
      return false;
    }
    stm = side == "w" ? WHITE : BLACK;
    i = j;
    skip_space(fen, i);
  }

  // In Chess960 every castling letter needs the king on its back rank and an
  // own rook on the square the letter names. Standard chess drops a right
  // whose king or rook is not in place (set() does).
  for (; isChess960 && i < n && !std::isspace((unsigned char)fen[i]); ++i) {
    const char token = fen[i];
    const char up = char(std::toupper((unsigned char)token));
    if (up != 'K' && up != 'Q' && (up < 'A' || up > 'H')) continue;

    const Color c = std::islower((unsigned char)token) ? BLACK : WHITE;
    const Piece rook = make_piece(c, ROOK);
    const Bitboard backRank = rank_bb(relative_rank(c, Rank1));
    bool kingHome = false;
    for (Square s = A1; s <= H8; ++s)
      if (board[s] == make_piece(c, KING) && (backRank & s)) kingHome = true;
    if (!kingHome) {
      reason = std::string("castling right '") + token + "' without the king on its back rank";
      return false;
    }

    const Square rsq = castling_letter_rook(board, c, up);
    if (rsq == SquareNone || board[rsq] != rook) {
      reason = std::string("castling right '") + token + "' without a rook on its square";
      return false;
    }
  }

  // The structure is sound now, so the board can be set up to look at checks.
  StateInfo si;
  Position pos;
  pos.set(fen, isChess960, &si, nullptr);
  if (pos.attackers_to(pos.king_square(~stm)) & pos.pieces(stm)) {
    reason = "the side not to move is in check";
    return false;
  }

  reason.clear();
  return true;
}

// ---------------------------------------------------------------------------
// Check information

void Position::set_check_info(StateInfo* si) const {
  for (Color c : {WHITE, BLACK}) {
    const Square ksq = king_square(c);
    const Color them = ~c;
    Bitboard blockers = 0, pinnersOf = 0;

    // Sliders of the other colour that would attack the king on an empty board.
    Bitboard snipers = ((attacks_bb<ROOK>(ksq) & pieces(QUEEN, ROOK)) |
                        (attacks_bb<BISHOP>(ksq) & pieces(QUEEN, BISHOP))) &
                       pieces(them);
    const Bitboard occupancy = pieces() ^ snipers;

    while (snipers) {
      const Square sniperSq = pop_lsb(snipers);
      const Bitboard b = between_bb(ksq, sniperSq) & occupancy;
      if (b && !more_than_one(b)) {
        blockers |= b;
        if (b & pieces(c)) pinnersOf |= sniperSq;
      }
    }
    si->kingBlockers[c] = blockers;
    si->pinners[them] = pinnersOf;
  }

  const Square ksq = king_square(~sideToMove);
  si->checkSquares[PAWN] = pawn_attacks_bb(~sideToMove, ksq);
  si->checkSquares[KNIGHT] = attacks_bb<KNIGHT>(ksq);
  si->checkSquares[BISHOP] = attacks_bb<BISHOP>(ksq, pieces());
  si->checkSquares[ROOK] = attacks_bb<ROOK>(ksq, pieces());
  si->checkSquares[QUEEN] = si->checkSquares[BISHOP] | si->checkSquares[ROOK];
  si->checkSquares[KING] = 0;
}

// ---------------------------------------------------------------------------
// Attacks and move properties

Bitboard Position::attackers_to(Square s, Bitboard occupied) const {
  return (pawn_attacks_bb(BLACK, s) & pieces(WHITE, PAWN)) | (pawn_attacks_bb(WHITE, s) & pieces(BLACK, PAWN)) |
         (attacks_bb<KNIGHT>(s) & pieces(KNIGHT)) | (attacks_bb<ROOK>(s, occupied) & pieces(ROOK, QUEEN)) |
         (attacks_bb<BISHOP>(s, occupied) & pieces(BISHOP, QUEEN)) | (attacks_bb<KING>(s) & pieces(KING));
}

bool Position::legal(Move m) const {
  assert(is_ok(m));

  const Color us = sideToMove, them = ~us;
  const Square from = from_sq(m);
  Square to = to_sq(m);
  const Square ksq = king_square(us);

  if (type_of(m) == Castling) {
    // The king passes from its square to its target; none of those squares
    // (the origin excepted, since castling out of check is never generated)
    // may be attacked.
    const Square rook = to;
    to = relative_square(us, to > from ? G1 : C1);
    const Direction step = to > from ? West : East;
    for (Square s = to; s != from; s += step)
      if (attackers_to(s) & pieces(them)) return false;

    // A rook that shields its own king from a slider would, once moved, leave
    // the king in check on its target; tested in both modes since standard
    // mode accepts file letters too.
    return !(blockers_for_king(us) & rook);
  }

  if (type_of(m) == EnPassant) {
    const Square capsq = to - pawn_push(us);
    const Bitboard occupied = (pieces() ^ from ^ capsq) | to;
    return !(attacks_bb<ROOK>(ksq, occupied) & pieces(them, QUEEN, ROOK)) &&
           !(attacks_bb<BISHOP>(ksq, occupied) & pieces(them, QUEEN, BISHOP));
  }

  if (type_of(piece_on(from)) == KING) return !(attackers_to(to, pieces() ^ from) & pieces(them));

  // A pinned piece may only move along the line through it and its king.
  return !(blockers_for_king(us) & from) || (line_bb(from, to) & ksq);
}

bool Position::pseudo_legal(const Move m) const {
  const Color us = sideToMove;
  const Square from = from_sq(m), to = to_sq(m);
  const Piece pc = moved_piece(m);

  // The rare move types are checked against the generator.
  if (type_of(m) != Normal)
    return checkers() ? MoveList<Evasions>(*this).contains(m) : MoveList<NonEvasions>(*this).contains(m);

  if (promotion_type(m) != KNIGHT) return false;

  if (pc == NO_PIECE || color_of(pc) != us) return false;

  if (pieces(us) & to) return false;

  if (type_of(pc) == PAWN) {
    if ((Rank8BB | Rank1BB) & to) return false;

    const bool isCapture = pawn_attacks_bb(us, from) & pieces(~us) & to;
    const bool isPush = from + pawn_push(us) == to && empty(to);
    const bool isDoublePush = from + 2 * pawn_push(us) == to && relative_rank(us, from) == Rank2 && empty(to) &&
                              empty(to - pawn_push(us));
    if (!isCapture && !isPush && !isDoublePush) return false;
  } else if (!(attacks_bb(type_of(pc), from, pieces()) & to))
    return false;

  // In check the move must resolve it; Evasions would generate only such moves.
  if (checkers()) {
    if (type_of(pc) != KING) {
      if (more_than_one(checkers())) return false;
      if (!(between_bb(king_square(us), lsb(checkers())) & to)) return false;
    } else if (attackers_to(to, pieces() ^ from) & pieces(~us))
      return false;
  }

  return true;
}

bool Position::gives_check(Move m) const {
  assert(is_ok(m));

  const Square from = from_sq(m), to = to_sq(m);
  const Square theirKing = king_square(~sideToMove);

  if (check_squares(type_of(piece_on(from))) & to) return true;

  if ((blockers_for_king(~sideToMove) & from) && !aligned(from, to, theirKing)) return true;

  switch (type_of(m)) {
    case Normal:
      return false;

    case Promotion:
      return attacks_bb(promotion_type(m), to, pieces() ^ from) & theirKing;

    case EnPassant: {
      const Square capsq = make_square(file_of(to), rank_of(from));
      const Bitboard b = (pieces() ^ from ^ capsq) | to;
      return (attacks_bb<ROOK>(theirKing, b) & pieces(sideToMove, QUEEN, ROOK)) |
             (attacks_bb<BISHOP>(theirKing, b) & pieces(sideToMove, QUEEN, BISHOP));
    }

    default: {  // Castling
      const bool kingSide = to > from;
      const Square rto = relative_square(sideToMove, kingSide ? F1 : D1);
      const Square kto = relative_square(sideToMove, kingSide ? G1 : C1);
      // The king's target blocks the rook's ray as well (queenside, with their
      // king on the a-file corner square beyond it).
      return (attacks_bb<ROOK>(rto) & theirKing) &&
             (attacks_bb<ROOK>(rto, (pieces() ^ from ^ to) | kto | rto) & theirKing);
    }
  }
}

// ---------------------------------------------------------------------------
// Making and unmaking moves

void Position::do_move(Move m, StateInfo& newSt, bool givesCheck) {
  assert(is_ok(m));
  assert(&newSt != st);

  Key k = st->key ^ Zobrist::side;

  // Copy the fields that survive a move; the rest is recomputed below.
  std::memcpy(static_cast<void*>(&newSt), st, offsetof(StateInfo, key));
  newSt.previous = st;
  st = &newSt;

  ++plyCount;
  ++st->halfmoveClock;
  ++st->pliesSinceNull;

  st->accumulator.computed[WHITE] = st->accumulator.computed[BLACK] = false;
  DirtyPiece& dp = st->dirtyPiece;
  dp.count = 1;

  const Color us = sideToMove, them = ~us;
  const Square from = from_sq(m);
  Square to = to_sq(m);
  const Piece pc = piece_on(from);
  Piece captured = type_of(m) == EnPassant ? make_piece(them, PAWN) : piece_on(to);

  assert(color_of(pc) == us);
  assert(captured == NO_PIECE || color_of(captured) == (type_of(m) != Castling ? them : us));
  assert(type_of(captured) != KING);

  if (type_of(m) == Castling) {
    assert(pc == make_piece(us, KING) && captured == make_piece(us, ROOK));

    Square rfrom, rto;
    do_castling<true>(us, from, to, rfrom, rto);

    k ^= Zobrist::psq[captured][rfrom] ^ Zobrist::psq[captured][rto];
    captured = NO_PIECE;
  } else if (captured) {
    Square capsq = to;

    if (type_of(captured) == PAWN) {
      if (type_of(m) == EnPassant) capsq -= pawn_push(us);
      st->pawnKey ^= Zobrist::psq[captured][capsq];
    } else
      st->nonPawnMaterial[them] -= PieceValue[MG][captured];

    dp.count = 2;
    dp.piece[1] = captured;
    dp.from[1] = capsq;
    dp.to[1] = SquareNone;

    remove_piece(capsq);

    st->materialKey ^= Zobrist::psq[captured][pieceCounts[captured]];
    // The material balance changed: warm up its slot in the owner's table.
    if (owner) prefetch.materialSlot(owner, st->materialKey);
    st->halfmoveClock = 0;
    k ^= Zobrist::psq[captured][capsq];
  }

  k ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];

  if (st->epSquare != SquareNone) {
    k ^= Zobrist::enpassant[file_of(st->epSquare)];
    st->epSquare = SquareNone;
  }

  if (st->castlingRights && (castlingMask[from] | castlingMask[to])) {
    k ^= Zobrist::castling[st->castlingRights];
    st->castlingRights &= ~(castlingMask[from] | castlingMask[to]);
    k ^= Zobrist::castling[st->castlingRights];
  }

  if (type_of(m) != Castling) {
    dp.piece[0] = pc;
    dp.from[0] = from;
    dp.to[0] = to;
    move_piece(from, to);
  }

  if (type_of(pc) == PAWN) {
    // The en-passant square is set only when an enemy pawn could capture, so
    // that equal positions get equal keys.
    if ((int(to) ^ int(from)) == 16 && (pawn_attacks_bb(us, to - pawn_push(us)) & pieces(them, PAWN))) {
      st->epSquare = to - pawn_push(us);
      k ^= Zobrist::enpassant[file_of(st->epSquare)];
    } else if (type_of(m) == Promotion) {
      const Piece promotion = make_piece(us, promotion_type(m));

      remove_piece(to);
      put_piece(promotion, to);

      dp.to[0] = SquareNone;
      dp.piece[dp.count] = promotion;
      dp.from[dp.count] = SquareNone;
      dp.to[dp.count] = to;
      dp.count++;

      k ^= Zobrist::psq[pc][to] ^ Zobrist::psq[promotion][to];
      st->pawnKey ^= Zobrist::psq[pc][to];
      st->materialKey ^= Zobrist::psq[promotion][pieceCounts[promotion] - 1] ^ Zobrist::psq[pc][pieceCounts[pc]];
      st->nonPawnMaterial[us] += PieceValue[MG][promotion];
    }

    st->pawnKey ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];
    st->halfmoveClock = 0;
  }

  st->capturedPiece = captured;
  st->key = k;

  st->checkers = givesCheck ? attackers_to(king_square(them)) & pieces(us) : 0;

  sideToMove = ~sideToMove;

  set_check_info(st);

  // Look for an earlier occurrence of this position, two plies at a time,
  // since the last irreversible move or null move.
  st->repetition = 0;
  const int end = std::min(st->halfmoveClock, st->pliesSinceNull);
  if (end >= 4) {
    StateInfo* stp = st->previous->previous;
    for (int i = 4; i <= end; i += 2) {
      stp = stp->previous->previous;
      if (stp->key == st->key) {
        st->repetition = stp->repetition ? -i : i;
        break;
      }
    }
  }

  assert(pos_is_ok());
}

void Position::undo_move(Move m) {
  assert(is_ok(m));

  sideToMove = ~sideToMove;

  const Color us = sideToMove;
  const Square from = from_sq(m);
  Square to = to_sq(m);

  if (type_of(m) == Promotion) {
    assert(relative_rank(us, to) == Rank8);
    assert(type_of(piece_on(to)) == promotion_type(m));
    remove_piece(to);
    put_piece(make_piece(us, PAWN), to);
  }

  if (type_of(m) == Castling) {
    Square rfrom, rto;
    do_castling<false>(us, from, to, rfrom, rto);
  } else {
    move_piece(to, from);

    if (st->capturedPiece) {
      Square capsq = to;
      if (type_of(m) == EnPassant) capsq -= pawn_push(us);
      put_piece(st->capturedPiece, capsq);
    }
  }

  st = st->previous;
  --plyCount;

  assert(pos_is_ok());
}

// Moves king and rook for a castling (Do) or back (!Do). Both leave the board
// before either is put down, so Chess960 castlings whose squares overlap work.
template <bool Do>
void Position::do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto) {
  const bool kingSide = to > from;
  rfrom = to;
  rto = relative_square(us, kingSide ? F1 : D1);
  to = relative_square(us, kingSide ? G1 : C1);

  if (Do) {
    DirtyPiece& dp = st->dirtyPiece;
    dp.piece[0] = make_piece(us, KING);
    dp.from[0] = from;
    dp.to[0] = to;
    dp.piece[1] = make_piece(us, ROOK);
    dp.from[1] = rfrom;
    dp.to[1] = rto;
    dp.count = 2;
  }

  remove_piece(Do ? from : to);
  remove_piece(Do ? rfrom : rto);
  put_piece(make_piece(us, KING), Do ? to : from);
  put_piece(make_piece(us, ROOK), Do ? rto : rfrom);
}

void Position::make_null_move(StateInfo& newSt) {
  assert(!checkers());
  assert(&newSt != st);

  std::memcpy(static_cast<void*>(&newSt), st, offsetof(StateInfo, accumulator));
  newSt.previous = st;
  st = &newSt;

  // No piece moved: an empty change list, with no stale king move in slot 0.
  st->dirtyPiece.count = 0;
  st->dirtyPiece.piece[0] = NO_PIECE;
  st->accumulator.computed[WHITE] = st->accumulator.computed[BLACK] = false;

  if (st->epSquare != SquareNone) {
    st->key ^= Zobrist::enpassant[file_of(st->epSquare)];
    st->epSquare = SquareNone;
  }

  st->key ^= Zobrist::side;
  ++st->halfmoveClock;
  prefetch.hashSlot(hash_key());
  st->pliesSinceNull = 0;

  sideToMove = ~sideToMove;

  set_check_info(st);

  st->repetition = 0;

  assert(pos_is_ok());
}

void Position::unmake_null_move() {
  assert(!checkers());

  st = st->previous;
  sideToMove = ~sideToMove;
}

// The key after a move, ignoring en passant, castling rights and promotions;
// good enough to prefetch a hash slot.
Key Position::key_after(Move m) const {
  const Square from = from_sq(m), to = to_sq(m);
  const Piece pc = piece_on(from);
  const Piece captured = piece_on(to);
  Key k = st->key ^ Zobrist::side;

  if (captured) k ^= Zobrist::psq[captured][to];

  return k ^ Zobrist::psq[pc][to] ^ Zobrist::psq[pc][from];
}

// ---------------------------------------------------------------------------
// Static exchange evaluation

bool Position::see_ge(Move m, Value threshold) const {
  assert(is_ok(m));

  // Only normal moves are evaluated; the others count as an even exchange.
  if (type_of(m) != Normal) return ValueZero >= threshold;

  const Square from = from_sq(m), to = to_sq(m);

  int swap = PieceValue[MG][piece_on(to)] - threshold;
  if (swap < 0) return false;

  swap = PieceValue[MG][piece_on(from)] - swap;
  if (swap <= 0) return true;

  Bitboard occupied = pieces() & ~(from | to);
  Color stm = sideToMove;
  Bitboard attackers = attackers_to(to, occupied);
  Bitboard stmAttackers, bb;
  int res = 1;

  while (true) {
    stm = ~stm;
    attackers &= occupied;

    if (!(stmAttackers = attackers & pieces(stm))) break;

    // Pinned pieces may not take part while their pinner is still on the board.
    if (pinners(~stm) & occupied) {
      stmAttackers &= ~blockers_for_king(stm);
      if (!stmAttackers) break;
    }

    res ^= 1;

    // Take with the least valuable attacker, then add the x-ray attackers
    // uncovered behind it.
    if ((bb = stmAttackers & pieces(PAWN))) {
      if ((swap = PawnValueMg - swap) < res) break;
      occupied ^= lsb(bb);
      attackers |= attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
    } else if ((bb = stmAttackers & pieces(KNIGHT))) {
      if ((swap = KnightValueMg - swap) < res) break;
      occupied ^= lsb(bb);
    } else if ((bb = stmAttackers & pieces(BISHOP))) {
      if ((swap = BishopValueMg - swap) < res) break;
      occupied ^= lsb(bb);
      attackers |= attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
    } else if ((bb = stmAttackers & pieces(ROOK))) {
      if ((swap = RookValueMg - swap) < res) break;
      occupied ^= lsb(bb);
      attackers |= attacks_bb<ROOK>(to, occupied) & pieces(ROOK, QUEEN);
    } else if ((bb = stmAttackers & pieces(QUEEN))) {
      if ((swap = QueenValueMg - swap) < res) break;
      occupied ^= lsb(bb);
      attackers |= (attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN)) |
                   (attacks_bb<ROOK>(to, occupied) & pieces(ROOK, QUEEN));
    } else
      // The king may capture only if the other side has no attacker left.
      return (attackers & ~pieces(stm)) ? res ^ 1 : res;
  }

  return bool(res);
}

// ---------------------------------------------------------------------------
// Draws and repetitions

bool Position::is_draw(int ply) const {
  // In check, the fiftieth move must not be the mating one, so wait one ply more.
  if (st->halfmoveClock > 99 && !checkers()) return true;
  if (st->halfmoveClock > 100) return true;

  // A repetition inside the search tree, or a second one anywhere.
  return st->repetition && st->repetition < ply;
}

bool Position::has_repeated() const {
  StateInfo* stc = st;
  int end = std::min(st->halfmoveClock, st->pliesSinceNull);
  while (end-- >= 4) {
    if (stc->repetition) return true;
    stc = stc->previous;
  }
  return false;
}

bool Position::has_repetition_cycle(int ply) const {
  const int end = std::min(st->halfmoveClock, st->pliesSinceNull);
  if (end < 3) return false;

  const Key originalKey = st->key;
  StateInfo* stp = st->previous;

  for (int i = 3; i <= end; i += 2) {
    stp = stp->previous->previous;

    const Key moveKey = originalKey ^ stp->key;
    int j;
    if ((j = cuckoo_h1(moveKey), cuckoo[j] == moveKey) || (j = cuckoo_h2(moveKey), cuckoo[j] == moveKey)) {
      const Move move = cuckooMove[j];
      const Square s1 = from_sq(move), s2 = to_sq(move);

      if (!((between_bb(s1, s2) ^ s2) & pieces())) {
        if (ply > i) return true;

        // Before the root the cycle counts only if the side to move can make
        // the move and the earlier position was itself a repetition.
        if (color_of(piece_on(empty(s1) ? s2 : s1)) != sideToMove) continue;

        if (stp->repetition) return true;
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Small predicates

bool Position::king_danger() const {
  const Color us = sideToMove, them = ~us;
  Bitboard ring = attacks_bb<KING>(king_square(us));
  Bitboard attackerSet = 0;
  int flights = 0;

  while (ring) {
    const Square s = pop_lsb(ring);
    Bitboard attackers = attackers_to(s, pieces()) & pieces(them);

    if (!attackers) {
      if (!(pieces(us) & s)) ++flights;
      continue;
    }

    // A lone attacker standing on a ring square still to be examined is
    // counted when that square is looked at.
    const bool single = !more_than_one(attackers);
    while (attackers) {
      const Square a = pop_lsb(attackers);
      if (!(single && (ring & a))) attackerSet |= a;
    }
  }

  return (more_than_one(attackerSet) && flights < 2) || (attackerSet && flights == 0);
}

void Position::flip() {
  std::string f, token;
  std::istringstream ss(fen());

  for (Rank r = Rank8; r >= Rank1; --r) {
    std::getline(ss, token, r > Rank1 ? '/' : ' ');
    f.insert(0, token + (f.empty() ? " " : "/"));
  }

  // Upper case here, so that the case swap below leaves a lower-case letter.
  ss >> token;
  f += (token == "w" ? "B " : "W ");

  ss >> token;
  f += token + " ";

  std::transform(f.begin(), f.end(), f.begin(),
                 [](char c) { return char(std::islower((unsigned char)c) ? std::toupper(c) : std::tolower(c)); });

  ss >> token;
  f += (token == "-" ? token : token.replace(1, 1, token[1] == '3' ? "6" : "3"));

  std::getline(ss, token);
  f += token;

  set(f, is_chess960(), st, this_thread());

  assert(pos_is_ok());
}

bool Position::pos_is_ok() const {
  if ((sideToMove != WHITE && sideToMove != BLACK) || popcount(pieces(WHITE, KING)) != 1 ||
      popcount(pieces(BLACK, KING)) != 1 || (attackers_to(king_square(~sideToMove)) & pieces(sideToMove)))
    return false;

  if ((pieces(WHITE) & pieces(BLACK)) || (pieces(WHITE) | pieces(BLACK)) != pieces() ||
      popcount(pieces(WHITE)) > 16 || popcount(pieces(BLACK)) > 16)
    return false;

  for (PieceType p1 = PAWN; p1 <= KING; ++p1)
    for (PieceType p2 = PAWN; p2 <= KING; ++p2)
      if (p1 != p2 && (pieces(p1) & pieces(p2))) return false;

  for (Piece pc : Pieces)
    if (pieceCounts[pc] != popcount(pieces(color_of(pc), type_of(pc))) ||
        pieceCounts[pc] != int(std::count(board, board + SquareNB, pc)))
      return false;

  return true;
}

template void Position::do_castling<true>(Color, Square, Square&, Square&, Square&);
template void Position::do_castling<false>(Color, Square, Square&, Square&, Square&);

}  // namespace Torvane
