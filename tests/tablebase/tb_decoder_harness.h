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
      const std::uint64_t samples = 512;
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
    if (out.accepted) exercise(wdl, out);
    wdl.baseAddress = nullptr;  // not a mapping: nothing to unmap
  } else {
    TBTable<DTZ> dtz(wdl);
    dtz.baseAddress = bytes.data();
    dtz.mapping = size;
    out.accepted = set(dtz, bytes.data() + 4);
    if (out.accepted) exercise(dtz, out);
    dtz.baseAddress = nullptr;
  }
  return out;
}

}  // namespace Torvane::TbTest
