// Decoding of Syzygy table files: the header walk that fills the PairsData
// records, the canonical-Huffman and pair-tree decompression of one value, and
// the DTZ value maps.
//
// The header is untrusted input. Every read of set goes through a cursor that
// refuses to leave the mapping, and every value that later feeds a fixed-size
// table, a shift or a pointer is checked here once, so that a damaged file is
// rejected as a whole instead of misleading the prober. The few things that
// can only be checked per probe (a block number from the sparse index, a symbol
// from the data stream, a DTZ map entry) are checked in decompress_pairs and
// map_score, which then report the data as damaged.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include "tablebase/tbtables.h"

namespace Torvane {
namespace Tablebases {

namespace {

constexpr int LeafMarker = 4095;  // right child of a pair-tree leaf

// Reads forward through [base, base + size), failing instead of stepping out.
struct Cursor {
  const std::uint8_t* base;
  std::size_t size;
  std::size_t pos;
  bool ok;

  const std::uint8_t* at() const { return base + pos; }
  bool has(std::size_t n) const { return ok && pos <= size && n <= size - pos; }
  bool skip(std::size_t n) {
    if (!has(n)) return ok = false;
    pos += n;
    return true;
  }
  // Pads to a multiple of a, counted from the start of the mapping.
  bool align(std::size_t a) {
    std::size_t r = pos % a;
    return r == 0 || skip(a - r);
  }
};

int tree_left(const std::uint8_t* btree, int s) {
  const std::uint8_t* e = btree + 3 * s;
  return ((e[1] & 0xF) << 8) | e[0];
}

int tree_right(const std::uint8_t* btree, int s) {
  const std::uint8_t* e = btree + 3 * s;
  return (e[2] << 4) | (e[1] >> 4);
}

int number_of_groups(const PairsData& d) {
  int n = 0;
  while (n < TBPieces && d.groupLen[n]) ++n;
  return n;
}

// The piece list of a header must be the table's own material, with the pawns
// where the index expects them, or the prober would search past its arrays.
template <TBType Type>
bool check_pieces(const TBTable<Type>& e, const PairsData& d) {
  int counts[PieceNB] = {};
  for (int i = 0; i < e.pieceCount; ++i) counts[d.pieces[i]]++;
  for (int pc = 0; pc < PieceNB; ++pc)
    if (counts[pc] != e.material[pc]) return false;

  if (!e.hasPawns) return true;

  // Leading pawns first (their colour is taken from the first list of the
  // table for every slot), then the other colour's pawns.
  Piece lead = e.items[0][0].pieces[0];
  if (type_of(lead) != PAWN || e.material[lead] != e.pawnCount[0]) return false;
  for (int i = 0; i < e.pawnCount[0]; ++i)
    if (d.pieces[i] != lead) return false;
  for (int i = 0; i < e.pawnCount[1]; ++i)
    if (d.pieces[e.pawnCount[0] + i] != ~lead) return false;
  return true;
}

// Splits the piece list into groups of like pieces and computes the multiplier
// of each group from the encoding order in the header.
template <TBType Type>
bool set_groups(const TBTable<Type>& e, PairsData& d, const int order[2], int f) {
  int n = 0;
  int firstLen = e.hasPawns ? 0 : e.hasUniquePieces ? 3 : 2;
  d.groupLen[n] = 1;

  // Pieces of the same type are grouped; the leading group holds the first
  // firstLen pieces, or the leading pawns.
  for (int i = 1; i < e.pieceCount; ++i)
    if (--firstLen > 0 || d.pieces[i] == d.pieces[i - 1])
      d.groupLen[n]++;
    else
      d.groupLen[++n] = 1;
  d.groupLen[++n] = 0;

  for (int g = 0; g < n; ++g)
    if (d.groupLen[g] > 5) return false;  // beyond the Binomial table

  bool pp = e.hasPawns && e.pawnCount[1];
  if (e.hasPawns) {
    if (d.groupLen[0] != e.pawnCount[0] || (pp && d.groupLen[1] != e.pawnCount[1])) return false;
  } else if (d.groupLen[0] != (e.hasUniquePieces ? 3 : 2))
    return false;

  // Each order value names the position of a pawn group in the product.
  if (order[0] >= n || (pp ? (order[1] >= n || order[1] == order[0]) : order[1] != 0xF))
    return false;

  int next = pp ? 2 : 1;
  int freeSquares = 64 - d.groupLen[0] - (pp ? d.groupLen[1] : 0);
  std::uint64_t idx = 1;

  for (int k = 0; next < n || k == order[0] || k == order[1]; ++k)
    if (k == order[0]) {
      d.groupIdx[0] = idx;
      idx *= e.hasPawns ? LeadPawnsSize[d.groupLen[0]][f] : e.hasUniquePieces ? 31332 : 462;
    } else if (k == order[1]) {
      d.groupIdx[1] = idx;
      idx *= Binomial[d.groupLen[1]][48 - d.groupLen[0]];
    } else {
      if (next >= n) return false;
      d.groupIdx[next] = idx;
      idx *= Binomial[d.groupLen[next]][freeSquares];
      freeSquares -= d.groupLen[next++];
    }

  d.groupIdx[n] = idx;
  return true;
}

// Number of values each symbol expands to, minus one, computed bottom-up over
// the pair tree. The tree must be acyclic with children inside the symbol
// range and lengths that fit a byte: then every parent's length exceeds its
// children's, which bounds the walk in decompress_pairs.
bool set_symlen(PairsData& d, int symbols) {
  d.symlen.assign(symbols, 0);
  std::vector<std::uint8_t> state(symbols, 0);  // 0 new, 1 children pending, 2 done
  std::vector<int> stack;

  for (int root = 0; root < symbols; ++root) {
    if (state[root]) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      int s = stack.back();
      if (state[s] == 2) {
        stack.pop_back();
        continue;
      }
      int right = tree_right(d.btree, s);
      if (right == LeafMarker) {
        d.symlen[s] = 0;
        state[s] = 2;
        stack.pop_back();
        continue;
      }
      int left = tree_left(d.btree, s);
      if (left >= symbols || right >= symbols) return false;
      if (state[s] == 0) {
        state[s] = 1;
        for (int c : {left, right}) {
          if (state[c] == 1) return false;  // a cycle
          if (state[c] == 0) stack.push_back(c);
        }
      } else {
        int len = d.symlen[left] + d.symlen[right] + 1;
        if (len > 255) return false;
        d.symlen[s] = std::uint8_t(len);
        state[s] = 2;
        stack.pop_back();
      }
    }
  }
  return true;
}

// Reads the pairs header of one slot: block geometry, code lengths, the
// canonical-code thresholds and the pair tree.
bool set_sizes(PairsData& d, Cursor& cur) {
  if (!cur.has(1)) return false;
  const std::uint8_t* data = cur.at();
  d.flags = data[0];

  if (d.flags & 0x80) {
    if (!cur.has(2)) return false;
    d.blocksNum = d.blockLengthSize = 0;
    d.span = d.sparseIndexSize = 0;
    d.minSymLen = data[1];  // the single value
    return cur.skip(2);
  }

  if (!cur.has(12)) return false;

  // Exponents: a block must hold at least the first 64-bit word of the stream.
  if (data[1] < 3 || data[1] >= 64 || data[2] >= 64) return false;

  std::uint64_t tbSize = d.groupIdx[number_of_groups(d)];
  d.sizeofBlock = std::size_t(1) << data[1];
  d.span = std::size_t(1) << data[2];
  d.sparseIndexSize = std::size_t(tbSize / d.span + (tbSize % d.span != 0));
  std::uint64_t blockLengthSize = std::uint64_t(read_le32(data + 4)) + data[3];
  if (blockLengthSize > std::numeric_limits<std::uint32_t>::max()) return false;
  d.blocksNum = read_le32(data + 4);
  d.blockLengthSize = std::uint32_t(blockLengthSize);
  d.maxSymLen = data[8];
  d.minSymLen = data[9];

  // Codes must be 1 to 32 bits long: the decoder refills 32 bits at a time
  // and shifts by 64 minus a code length.
  if (d.minSymLen < 1 || d.maxSymLen < d.minSymLen || d.maxSymLen > 32) return false;
  int L = d.maxSymLen - d.minSymLen + 1;
  if (!cur.skip(10) || !cur.has(2 * std::size_t(L) + 2)) return false;
  d.lowestSym = cur.at();

  // Canonical Huffman: base64[i] is the smallest left-aligned code of length
  // i + minSymLen.
  d.base64.assign(L, 0);
  for (int i = L - 2; i >= 0; --i)
    d.base64[i] = (d.base64[i + 1] + read_le16(d.lowestSym + 2 * i) -
                   read_le16(d.lowestSym + 2 * (i + 1))) / 2;
  for (int i = 0; i < L; ++i) d.base64[i] <<= 64 - i - d.minSymLen;

  cur.skip(2 * std::size_t(L));
  int symbols = read_le16(cur.at());
  cur.skip(2);
  if (symbols == 0 || !cur.has(3 * std::size_t(symbols))) return false;
  d.btree = cur.at();
  d.symCount = std::uint16_t(symbols);
  if (!set_symlen(d, symbols)) return false;

  return cur.skip(3 * std::size_t(symbols) + (symbols & 1));
}

// Locates the value maps of a DTZ table: four maps per slot (one per WDL
// outcome), with 8- or 16-bit entries.
bool set_dtz_map(TBTable<DTZ>& e, Cursor& cur, int maxFile) {
  e.map = cur.at();
  std::size_t mapStart = cur.pos;

  for (int f = 0; f <= maxFile; ++f) {
    PairsData& d = e.items[0][f];
    if (!(d.flags & 2)) continue;

    if (d.flags & 16) {
      if (!cur.align(2)) return false;
      for (int i = 0; i < 4; ++i) {
        if (!cur.has(2)) return false;
        std::size_t idx = (cur.pos - mapStart) / 2 + 1;
        if (idx > 0xFFFF) return false;
        d.map_idx[i] = std::uint16_t(idx);
        d.mapLen[i] = read_le16(cur.at());
        if (!cur.skip(2 * std::size_t(d.mapLen[i]) + 2)) return false;
      }
    } else {
      for (int i = 0; i < 4; ++i) {
        if (!cur.has(1)) return false;
        std::size_t idx = cur.pos - mapStart + 1;
        if (idx > 0xFFFF) return false;
        d.map_idx[i] = std::uint16_t(idx);
        d.mapLen[i] = *cur.at();
        if (!cur.skip(std::size_t(d.mapLen[i]) + 1)) return false;
      }
    }
  }
  return cur.align(2);
}

}  // namespace

template <TBType Type>
bool set(TBTable<Type>& e, const std::uint8_t* data) {
  if (!e.baseAddress || data < e.baseAddress || e.pieceCount > TBPieces || e.pieceCount < 2)
    return false;

  Cursor cur{e.baseAddress, std::size_t(e.mapping), std::size_t(data - e.baseAddress), true};
  if (!cur.skip(1)) return false;  // split and pawn flags: the registry already knows

  const int sides = Type == WDL && e.key != e.key2 ? 2 : 1;
  const int maxFile = e.hasPawns ? 3 : 0;
  const bool pp = e.hasPawns && e.pawnCount[1];  // pawns on both sides
  const int orderBytes = pp ? 2 : 1;

  for (int f = 0; f <= maxFile; ++f) {
    if (!cur.has(std::size_t(orderBytes + e.pieceCount))) return false;
    const std::uint8_t* p = cur.at();
    int order[2][2] = {{p[0] & 0xF, pp ? p[1] & 0xF : 0xF}, {p[0] >> 4, pp ? p[1] >> 4 : 0xF}};
    p += orderBytes;

    for (int k = 0; k < e.pieceCount; ++k)
      for (int i = 0; i < sides; ++i) e.items[i][f].pieces[k] = Piece(i ? p[k] >> 4 : p[k] & 0xF);

    for (int i = 0; i < sides; ++i)
      if (!check_pieces(e, e.items[i][f]) || !set_groups(e, e.items[i][f], order[i], f))
        return false;

    cur.skip(std::size_t(orderBytes + e.pieceCount));
  }

  if (!cur.align(2)) return false;

  for (int f = 0; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i)
      if (!set_sizes(e.items[i][f], cur)) return false;

  if constexpr (Type == DTZ)
    if (!set_dtz_map(e, cur, maxFile)) return false;

  for (int f = 0; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i) {
      PairsData& d = e.items[i][f];
      d.sparseIndex = cur.at();
      if (d.sparseIndexSize > (cur.size - cur.pos) / 6 || !cur.skip(d.sparseIndexSize * 6))
        return false;
    }

  for (int f = 0; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i) {
      PairsData& d = e.items[i][f];
      d.blockLength = cur.at();
      if (!cur.skip(std::size_t(d.blockLengthSize) * 2)) return false;
    }

  for (int f = 0; f <= maxFile; ++f)
    for (int i = 0; i < sides; ++i) {
      PairsData& d = e.items[i][f];
      if (!cur.align(64)) return false;
      d.data = cur.at();
      if (d.blocksNum && d.sizeofBlock > (cur.size - cur.pos) / d.blocksNum) return false;
      if (!cur.skip(std::size_t(d.blocksNum) * d.sizeofBlock)) return false;
    }

  return cur.ok;
}

template bool set<WDL>(TBTable<WDL>& e, const std::uint8_t* data);
template bool set<DTZ>(TBTable<DTZ>& e, const std::uint8_t* data);

int decompress_pairs(const PairsData* d, std::uint64_t idx) {
  if (d->flags & 0x80) return d->minSymLen;

  // The sparse index names the block and offset of the middle of each span;
  // from there walk to the block that holds idx.
  std::uint64_t k = idx / d->span;
  if (k >= d->sparseIndexSize) return -1;
  const std::uint8_t* entry = d->sparseIndex + 6 * k;
  std::uint32_t block = read_le32(entry);
  std::int64_t offset = std::int64_t(read_le16(entry + 4)) + std::int64_t(idx % d->span) -
                        std::int64_t(d->span / 2);

  // An entry of the last span may name a padding block past the data: the
  // walk reads lengths up to blockLengthSize, but must end on a data block.
  if (block >= d->blockLengthSize) return -1;

  while (offset < 0) {
    if (block == 0) return -1;
    --block;
    offset += read_le16(d->blockLength + 2 * std::size_t(block)) + 1;
  }
  while (offset > read_le16(d->blockLength + 2 * std::size_t(block))) {
    offset -= read_le16(d->blockLength + 2 * std::size_t(block)) + 1;
    if (++block >= d->blockLengthSize) return -1;
  }
  if (block >= d->blocksNum) return -1;

  // Decode symbols until the one that covers offset. The block is read in
  // big-endian words; words beyond its end read as zero, which a sound block
  // never needs and a damaged one cannot use to escape.
  const std::uint8_t* ptr = d->data + std::size_t(block) * d->sizeofBlock;
  std::size_t used = 8;
  std::uint64_t buf = read_be64(ptr);
  int bits = 64;
  int sym;

  for (;;) {
    int len = 0;
    while (buf < d->base64[len]) ++len;  // the last threshold is 0
    std::uint64_t code = ((buf - d->base64[len]) >> (64 - len - d->minSymLen)) +
                         read_le16(d->lowestSym + 2 * len);
    if (code >= d->symCount) return -1;
    sym = int(code);

    if (offset < d->symlen[sym] + 1) break;

    offset -= d->symlen[sym] + 1;
    len += d->minSymLen;
    buf <<= len;
    bits -= len;

    if (bits <= 32) {
      bits += 32;
      std::uint32_t word = used + 4 <= d->sizeofBlock ? read_be32(ptr + used) : 0;
      buf |= std::uint64_t(word) << (64 - bits);
      used += 4;
    }
  }

  // Expand the pair tree down to the leaf that holds offset.
  while (d->symlen[sym]) {
    int left = tree_left(d->btree, sym);
    if (offset < d->symlen[left] + 1)
      sym = left;
    else {
      offset -= d->symlen[left] + 1;
      sym = tree_right(d->btree, sym);
    }
  }

  return tree_left(d->btree, sym);
}

int map_score(const TBTable<DTZ>* e, int f, int value, WDLScore wdl) {
  constexpr int WDLMap[] = {1, 3, 0, 2, 0};
  const PairsData* d = e->get(0, f);
  int flags = d->flags;

  if (flags & 2) {
    int m = WDLMap[wdl + 2];
    if (value < 0 || value >= d->mapLen[m]) return -1;
    std::size_t at = std::size_t(d->map_idx[m]) + std::size_t(value);
    value = flags & 16 ? read_le16(e->map + 2 * at) : e->map[at];
  }

  // Without the ply flags, wins and losses are stored in moves; cursed wins and
  // blessed losses always are.
  if ((wdl == WDLWin && !(flags & 4)) || (wdl == WDLLoss && !(flags & 8)) ||
      wdl == WDLCursedWin || wdl == WDLBlessedLoss)
    value *= 2;

  return value + 1;
}

void report_corrupted(const std::string& path) {
  std::cerr << "Corrupted table in file " << path << std::endl;
}

}  // namespace Tablebases
}  // namespace Torvane
