#pragma once

// Feeds the bytes of a table file to the decoder as if they had been mapped:
// the header walk, then values at indices spread over every slot, and for DTZ
// tables the value maps. The bytes live on the heap at their exact length, so
// under AddressSanitizer any read past the "mapping" is caught. Shared by the
// fuzz target and the randomized decoder test.
//
// Input: one selector byte (table code and type), then the file itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "tablebase/tbtables.h"

namespace Torvane::TbTest {

inline const char* const DecoderCodes[] = {"KRvK", "KQvK", "KNvK", "KNvKN", "KBvKN", "KRvKR", "KPvK", "KBvKP"};
constexpr int DecoderCodeCount = 8;

inline int decoder_selector(const std::string& code, Tablebases::TBType type) {
  for (int i = 0; i < DecoderCodeCount; ++i)
    if (code == DecoderCodes[i]) return i * 2 + type;
  return -1;
}

struct DecodeOutcome {
  bool accepted = false;  // set() took the header
  int values = 0;         // values decoded
  int damaged = 0;        // values the decoder refused
  int unmapped = 0;       // DTZ values outside the map of an outcome they were tried with
  int probes = 0;         // positions indexed and read
};

template <Tablebases::TBType Type>
void exercise(Tablebases::TBTable<Type>& e, DecodeOutcome& out) {
  using namespace Tablebases;
  const int sides = Type == WDL && e.key != e.key2 ? 2 : 1;
  for (int side = 0; side < sides; ++side)
    for (int f = 0; f < (e.hasPawns ? 4 : 1); ++f) {
      const PairsData* d = &e.items[side][f];
      int n = 0;
      while (n < TBPieces && d->groupLen[n]) ++n;
      std::uint64_t tbSize = d->groupIdx[n];
      const std::uint64_t samples = 128;
      for (std::uint64_t i = 0; i < samples && i < tbSize; ++i) {
        std::uint64_t idx = tbSize <= samples ? i : i * (tbSize / samples) + (i * 7919) % (tbSize / samples);
        int v = decompress_pairs(d, idx);
        if (v < 0) {
          ++out.damaged;
          continue;
        }
        ++out.values;
        // The outcome of an index is not known here: try every map.
        if constexpr (Type == DTZ)
          for (WDLScore wdl : {WDLLoss, WDLBlessedLoss, WDLCursedWin, WDLWin})
            if (map_score(&e, f, v, wdl) < 0) ++out.unmapped;
      }
    }
}

// Random positions with the table's material (either colour order), legal
// enough for the index: distinct squares, pawns off the back ranks, the side
// not to move not in check.
template <Tablebases::TBType Type>
void probe_random_positions(Tablebases::TBTable<Type>& e, const std::string& code, std::uint32_t seed,
                            DecodeOutcome& out) {
  using namespace Tablebases;
  std::uint32_t rng = seed | 1;
  auto next = [&] {
    rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
    return rng;
  };
  // Already marked: probes that meet damage fail without writing a report.
  e.damaged = true;
  std::size_t v = code.find('v');
  std::string sides[2] = {code.substr(0, v), code.substr(v + 1)};

  for (int n = 0; n < 24; ++n) {
    char board[64] = {};
    bool swap = next() & 1;
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side)
      for (char c : sides[side]) {
        bool white = (side == 0) != swap;
        int sq, tries = 0;
        do sq = int(next() % 64);
        while ((board[sq] || (c == 'P' && (sq < 8 || sq >= 56))) && ++tries < 100);
        if (tries >= 100) ok = false;
        board[sq] = white ? c : char(c - 'A' + 'a');
      }
    if (!ok) continue;
    std::string fen;
    for (int r = 7; r >= 0; --r) {
      int empty = 0;
      for (int f = 0; f < 8; ++f) {
        char c = board[r * 8 + f];
        if (!c) {
          ++empty;
          continue;
        }
        if (empty) fen += char('0' + empty), empty = 0;
        fen += c;
      }
      if (empty) fen += char('0' + empty);
      if (r) fen += '/';
    }
    fen += next() & 1 ? " w - - 0 1" : " b - - 0 1";

    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    Color them = ~pos.side_to_move();
    if (distance(pos.king_square(WHITE), pos.king_square(BLACK)) <= 1 ||
        (pos.attackers_to(pos.king_square(them)) & pos.pieces(pos.side_to_move())))
      continue;

    // Only the WDL read is sure to be sound; a DTZ value read with a guessed
    // outcome may miss its map.
    for (WDLScore wdl : {WDLLoss, WDLBlessedLoss, WDLCursedWin, WDLWin}) {
      ProbeState s = OK;
      probe_decoded_table(pos, &e, wdl, &s);
      ++out.probes;
      if (s == FAIL) ++(Type == WDL ? out.damaged : out.unmapped);
      if (Type == WDL) break;
    }
  }
}

// The board tables must be built before (material keys come from Position).
inline DecodeOutcome decode_table_bytes(const std::uint8_t* data, std::size_t size) {
  using namespace Tablebases;
  DecodeOutcome out;
  if (size < 1) return out;
  int sel = data[0] % (2 * DecoderCodeCount);
  TBType type = TBType(sel % 2);
  ++data, --size;

  // A size off the format's 16 mod 64 ends the engine on purpose; cut to the
  // nearest size that passes, as a damaged file would have to.
  if (size < 16) return out;
  size -= (size - 16) % 64;
  std::vector<std::uint8_t> bytes(data, data + size);

  static const std::uint8_t Magic[2][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};
  if (std::memcmp(bytes.data(), Magic[type], 4) != 0) return out;

  TBTable<WDL> wdl;
  init_from_code(wdl, DecoderCodes[sel / 2]);

  if (type == WDL) {
    wdl.baseAddress = bytes.data();
    wdl.mapping = size;
    out.accepted = set(wdl, bytes.data() + 4);
    if (out.accepted) {
      exercise(wdl, out);
      probe_random_positions(wdl, DecoderCodes[sel / 2], std::uint32_t(size * 2654435761u), out);
    }
    wdl.baseAddress = nullptr;  // not a mapping: nothing to unmap
  } else {
    TBTable<DTZ> dtz(wdl);
    dtz.baseAddress = bytes.data();
    dtz.mapping = size;
    out.accepted = set(dtz, bytes.data() + 4);
    if (out.accepted) {
      exercise(dtz, out);
      probe_random_positions(dtz, DecoderCodes[sel / 2], std::uint32_t(size * 2654435761u), out);
    }
    dtz.baseAddress = nullptr;
  }
  return out;
}

}  // namespace Torvane::TbTest
