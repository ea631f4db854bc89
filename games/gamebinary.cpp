/*
 * Converts game lines to compact binary records and back. GameEncoder parses a line, replays it
 * and stores each move as its index in sorted_legal_moves with a varint for the score, then runs
 * its own GameDecoder over the result and accepts it only if the same text returns. The decoder
 * replays the moves on its own board to turn indices back into moves, so both directions depend on
 * the same move order and the same running previous score. next_record cuts a byte stream into the
 * bodies that the decoder takes.
 */
#include "games/gamebinary.h"

#include <algorithm>
#include <cstring>

#include "board/movegen.h"
#include "board/move_text.h"

namespace Torvane::Games {

namespace {

// Must stay the inverse of result_code: these numbers are stored in the records, so renumbering
// them would change the meaning of existing files.
const char* result_text(std::uint8_t code) {
  return code == 1 ? "1-0" : code == 2 ? "0-1" : "1/2-1/2";
}

std::uint8_t result_code(Result r) { return r == Result::WhiteWins ? 1 : r == Result::BlackWins ? 2 : 0; }

}  // namespace

// Mate in 3 becomes 34000 - 3 = 33997, and mated in 2 (score -2) becomes -(34000 - 2) = -33998.
int score_code(int score, bool mate) {
  if (!mate) return score;
  return score > 0 ? MateBase - score : -(MateBase + score);
}

bool score_from_code(int code, int& score, bool& mate) {
  const int a = code < 0 ? -code : code;
  // Small codes are centipawns and codes just under MateBase are mates; whatever lies between or
  // beyond is refused. The two ranges must not meet, so MaxScoreCp has to stay below MateBase -
  // MaxMateMoves. Code -33998 gives n = 2 and so the score -2.
  if (a <= MaxScoreCp) {
    score = code;
    mate = false;
    return true;
  }
  const int n = MateBase - a;
  if (n < 1 || n > MaxMateMoves) return false;
  score = code < 0 ? -n : n;
  mate = true;
  return true;
}

std::string score_text(int score, bool mate) { return (mate ? "#" : "") + std::to_string(score); }

int move_key(Move m) {
  const Square from = from_sq(m);
  Square to = to_sq(m);
  // Castling is stored as "king takes own rook"; the text names the king's target.
  if (type_of(m) == Castling) to = make_square(to > from ? FileG : FileC, rank_of(from));
  // The promotion value runs from 0 to 4 and fits below 8, and the target square times 8 stays
  // below 512, so the three parts of the key cannot overlap.
  const int promo = type_of(m) == Promotion ? int(promotion_type(m)) - int(KNIGHT) + 1 : 0;
  return int(from) * 512 + int(to) * 8 + promo;
}

// The caller's array needs room for every legal move. Changing the order would make stored indices
// name other moves.
int sorted_legal_moves(const Position& pos, Move* out) {
  int n = 0;
  for (const ExtMove& em : MoveList<Legal>(pos)) out[n++] = em.move;
  // At most a couple of hundred moves: insertion sort beats std::sort's set-up here.
  for (int i = 1; i < n; ++i) {
    const Move m = out[i];
    const int k = move_key(m);
    int j = i;
    for (; j > 0 && move_key(out[j - 1]) > k; --j) out[j] = out[j - 1];
    out[j] = m;
  }
  return n;
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02, and 0 still takes one byte.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += char(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += char(v);
}

bool get_varint(const unsigned char* data, std::size_t size, std::size_t& i, std::uint64_t& v) {
  v = 0;
  // Shifts 0 to 63 allow ten bytes, enough for 64 bits. On failure i has already moved past the
  // bytes read, so a caller that wants to retry must keep its own start.
  for (int shift = 0; shift < 70; shift += 7) {
    if (i >= size) return false;
    const unsigned char b = data[i++];
    v |= std::uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

bool GameEncoder::encode(std::string_view line, std::string& out, std::string& reason) {
  if (!parser_.parse(line, game_, reason)) return false;

  body_.clear();
  put_varint(body_, game_.fen.size());
  body_ += game_.fen;
  body_ += char(result_code(game_.result));
  int previous = 0;
  bool ok = true;
  parser_.replay(game_, [&](const Position& pos, const GamePosition& gp) {
    // The callback returns nothing that could stop the replay, so after a failure the remaining
    // positions are passed over here.
    if (!ok) return;
    const int n = sorted_legal_moves(pos, moves_);
    const int index = int(std::find(moves_, moves_ + n, gp.move) - moves_);
    if (index >= n) {  // the parser found the move legal, so this cannot happen
      ok = false;
      reason = "move not among the legal moves at ply " + std::to_string(gp.ply);
      return;
    }
    // One byte is enough: a chess position has at most 218 legal moves, which also keeps an index
    // from being taken for GameEndMarker.
    body_ += char(index);
    // Adding the previous code cancels the change of view: after 35, a score of -30 leaves 5,
    // which zigzag turns into 10, a single byte. The first score is stored against 0.
    const int code = score_code(gp.score, gp.mate);
    // The score of a position is close to minus the score of the one before it.
    put_varint(body_, zigzag(std::int64_t(code) + previous));
    previous = code;
  });
  if (!ok) return false;
  body_ += char(GameEndMarker);

  // Only a line that comes back byte for byte is stored.
  if (!check_.decode(reinterpret_cast<const unsigned char*>(body_.data()), body_.size(), back_, reason)) {
    reason = "does not decode again: " + reason;
    return false;
  }
  if (back_ != line) {
    // Stops at the end of the shorter text, so a line that merely has extra characters reports the
    // column where they begin.
    std::size_t at = 0;
    while (at < back_.size() && at < line.size() && back_[at] == line[at]) ++at;
    reason = "not in the canonical text form (differs at column " + std::to_string(at + 1) +
             "; moves in lower-case UCI, scores as plain integers or #N, one blank between fields)";
    return false;
  }
  // Nothing is appended before this point, which keeps out unchanged on every failure. The length
  // counts the body alone, without tag or length bytes.
  out += char(GameRecordTag);
  put_varint(out, body_.size());
  out += body_;
  return true;
}

// Builds line as it goes, so after a false return it may hold part of a game and must not be used.
bool GameDecoder::decode(const unsigned char* body, std::size_t size, std::string& line, std::string& reason) {
  std::size_t i = 0;
  std::uint64_t fenLength;
  // get_varint never moves i past size, so the subtraction cannot wrap.
  if (!get_varint(body, size, i, fenLength) || fenLength > size - i) {
    reason = "bad FEN length";
    return false;
  }
  const std::string fen(reinterpret_cast<const char*>(body + i), std::size_t(fenLength));
  i += std::size_t(fenLength);
  std::string fenReason;
  if (!Position::validate_fen(fen, false, fenReason)) {
    reason = "bad FEN: " + fenReason;
    return false;
  }
  if (i >= size || body[i] > 2) {
    reason = i >= size ? "no result" : "bad result code " + std::to_string(body[i]);
    return false;
  }
  line = fen;
  line += '|';
  line += result_text(body[i++]);
  line += '|';

  // A game has at most one position per byte left, so the states fit.
  if (states_.size() < size + 1) states_.resize(size + 1);
  // The resize has to come first: pos_ is given the address of an element, and growing the vector
  // during the game would move the states.
  pos_.set(fen, false, &states_[0], nullptr);
  int previous = 0;
  for (std::size_t k = 0;; ++k) {
    if (i >= size) {
      reason = "no end marker";
      return false;
    }
    const unsigned char index = body[i++];
    if (index == GameEndMarker) break;
    const int ply = pos_.game_ply();
    const int n = sorted_legal_moves(pos_, moves_);
    if (index >= n) {
      reason = "move index " + std::to_string(index) + " of " + std::to_string(n) + " at ply " +
               std::to_string(ply);
      return false;
    }
    std::uint64_t delta;
    if (!get_varint(body, size, i, delta)) {
      reason = "score cut off at ply " + std::to_string(ply);
      return false;
    }
    // Undoes the encoder's sum: a stored 10 is 5, and 5 minus a previous 35 gives -30.
    const std::int64_t code = unzigzag(delta) - previous;
    int score;
    bool mate;
    // The range is tested on the 64-bit value, before the cast to int could cut a damaged code
    // down to a plausible one.
    if (code < -MateBase || code > MateBase || !score_from_code(int(code), score, mate)) {
      reason = "bad score code " + std::to_string(code) + " at ply " + std::to_string(ply);
      return false;
    }
    previous = int(code);
    if (k) line += ' ';
    line += move_text(moves_[index], false);
    line += ' ';
    line += score_text(score, mate);
    pos_.do_move(moves_[index], states_[k + 1]);
  }
  // The marker must be the last byte, so a body whose length disagrees with its contents is
  // rejected.
  if (i != size) {
    reason = std::to_string(size - i) + " bytes after the end marker";
    return false;
  }
  return true;
}

long long next_record(const unsigned char* data, std::size_t size, const unsigned char*& body,
                      std::size_t& bodySize, std::string& reason) {
  std::size_t i = 0;
  for (;;) {
    if (i >= size) return 0;
    // The first magic byte differs from the record tag, so one byte tells them apart. A magic cut
    // short by the end of the data asks for more bytes.
    if (data[i] == GameMagic[0]) {
      if (size - i < sizeof GameMagic) return 0;
      if (std::memcmp(data + i, GameMagic, sizeof GameMagic) != 0) {
        reason = "unknown stream header (another version of the format?)";
        return -1;
      }
      i += sizeof GameMagic;
      continue;
    }
    break;
  }
  if (data[i] != GameRecordTag) {
    reason = "bad record tag " + std::to_string(data[i]);
    return -1;
  }
  std::size_t j = i + 1;
  std::uint64_t length;
  if (!get_varint(data, size, j, length)) {
    // A varint has at most ten bytes: with ten or more available after the tag the failure is
    // damage, with fewer it may only be cut off.
    if (size - (i + 1) >= 10) {
      reason = "bad record length";
      return -1;
    }
    return 0;
  }
  // The shortest body the decoder could start on has one byte each for FEN length, result and end
  // marker.
  if (length > MaxGameRecord || length < 3) {
    reason = "bad record length " + std::to_string(length);
    return -1;
  }
  if (size - j < length) return 0;
  // body points into the caller's data, so that buffer must outlive its use.
  body = data + j;
  bodySize = std::size_t(length);
  // Skipped magics count too: a 4-byte magic, tag, one length byte and a body of 100 return 106.
  return static_cast<long long>(j + length);
}

}  // namespace Torvane::Games
