#pragma once

// Internal records of the tablebase code: the table objects with their decoding
// data, the registry, and the functions the registry, decoder and prober share.
// Nothing here is part of the engine's interface; see tbprobe.h for that.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "board/types.h"
#include "tablebase/tbprobe.h"

namespace Torvane {

class Position;

namespace Tablebases {

enum TBType : int { WDL = 0, DTZ = 1 };

constexpr int TBPieces = 7;  // largest piece count of a table, kings included

// Byte readers for the file fields. The tables store little-endian header
// fields and big-endian data words; assembling bytes works on any host.
inline std::uint16_t read_le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
inline std::uint64_t read_be64(const std::uint8_t* p) {
  return (std::uint64_t(read_be32(p)) << 32) | read_be32(p + 4);
}

// Decoding data of one (side to move, pawn file) slot of a table.
struct PairsData {
  std::uint8_t flags = 0;      // DTZ flags; 0x80 (single value) in both kinds
  std::uint8_t maxSymLen = 0;  // longest Huffman code length
  std::uint8_t minSymLen = 0;  // shortest code length, or the value of a single-value table
  std::uint32_t blocksNum = 0;
  std::size_t sizeofBlock = 0;
  std::size_t span = 0;                        // positions per sparse-index entry
  const std::uint8_t* lowestSym = nullptr;     // LE16 per code length
  const std::uint8_t* btree = nullptr;         // 3-byte pair-tree entries
  const std::uint8_t* blockLength = nullptr;   // LE16 per block: values in it minus one
  std::uint32_t blockLengthSize = 0;
  const std::uint8_t* sparseIndex = nullptr;   // 6-byte entries: LE32 block, LE16 offset
  std::size_t sparseIndexSize = 0;
  const std::uint8_t* data = nullptr;          // first data block
  std::vector<std::uint64_t> base64;           // canonical-code thresholds per length
  std::vector<std::uint8_t> symlen;            // values a symbol expands to, minus one
  Piece pieces[TBPieces] = {};
  std::uint64_t groupIdx[TBPieces + 1] = {};
  int groupLen[TBPieces + 1] = {};
  std::uint16_t map_idx[4] = {};  // DTZ: start of each value map, in map units + 1
  // Our own guards: entries in each value map and the number of symbols, so a
  // damaged file is caught instead of read past.
  std::uint16_t mapLen[4] = {};
  std::uint16_t symCount = 0;
};

// Releases a mapping made by TBFile::map (nothing for a null address).
void unmap(const std::uint8_t* baseAddress, std::uint64_t mapping);

template <TBType Type>
struct TBTable {
  static constexpr int Sides = Type == WDL ? 2 : 1;

  std::atomic<bool> ready{false};
  const std::uint8_t* baseAddress = nullptr;
  const std::uint8_t* map = nullptr;  // DTZ: start of the value maps
  std::uint64_t mapping = 0;          // length of the mapping in bytes
  Key key = 0;
  Key key2 = 0;
  int pieceCount = 0;
  bool hasPawns = false;
  bool hasUniquePieces = false;
  std::uint8_t pawnCount[2] = {};  // leading colour, other colour
  PairsData items[Sides][4];

  // Our own additions: the material in table colours (count per piece code), so
  // the piece lists of a header can be checked; the file the table came from;
  // and the flag set when a probe meets damaged data.
  std::uint8_t material[PieceNB] = {};
  std::string path;
  std::atomic<bool> damaged{false};

  TBTable() = default;
  // A DTZ table takes the material description of its WDL twin.
  template <TBType Other>
  explicit TBTable(const TBTable<Other>& wdl)
      : key(wdl.key), key2(wdl.key2), pieceCount(wdl.pieceCount), hasPawns(wdl.hasPawns),
        hasUniquePieces(wdl.hasUniquePieces) {
    static_assert(Type == DTZ && Other == WDL, "a DTZ table is made from its WDL table");
    pawnCount[0] = wdl.pawnCount[0];
    pawnCount[1] = wdl.pawnCount[1];
    std::memcpy(material, wdl.material, sizeof(material));
  }
  ~TBTable() { unmap(baseAddress, mapping); }
  TBTable(const TBTable&) = delete;
  TBTable& operator=(const TBTable&) = delete;

  PairsData* get(int stm, int f) { return &items[stm % Sides][hasPawns ? f : 0]; }
  const PairsData* get(int stm, int f) const { return &items[stm % Sides][hasPawns ? f : 0]; }
};

// A file stream that looks for its name in every directory of Paths in turn.
class TBFile : public std::ifstream {
 public:
  static std::string Paths;

  explicit TBFile(const std::string& name);

  // Maps the found file; returns the byte after the magic, or null when the file
  // cannot be opened or its magic is wrong. Ends the process on a size that no
  // table can have or when mapping fails.
  const std::uint8_t* map(const std::uint8_t** baseAddress, std::uint64_t* mapping, TBType type);

  const std::string& found_path() const { return fname; }

 private:
  std::string fname;
};

// Sets key, key2, counts and material of a WDL table from a code such as
// "KRPvKR", the first-named side being White (tbregistry.cpp).
void init_from_code(TBTable<WDL>& e, const std::string& code);

// Decoding (tbdecode.cpp). set returns false, leaving the table unusable, when
// the header would take the reader outside [baseAddress, baseAddress + mapping).
template <TBType Type>
bool set(TBTable<Type>& e, const std::uint8_t* data);

// Returns the stored value at idx, or -1 when the data turns out to be damaged.
int decompress_pairs(const PairsData* d, std::uint64_t idx);

// Converts a stored DTZ value to plies; -1 on a value outside its map.
int map_score(const TBTable<DTZ>* e, int f, int value, WDLScore wdl);

// Writes "Corrupted table in file <path>" to standard error.
void report_corrupted(const std::string& path);

// Marks a table whose data failed a check during a probe; reports it once.
template <TBType Type>
void mark_damaged(TBTable<Type>& e) {
  if (!e.damaged.exchange(true)) report_corrupted(e.path);
}

// Registry lookup (tbregistry.cpp): the table of a type for a material key, or null.
template <TBType Type>
TBTable<Type>* lookup(Key key);

// Maps and decodes the table on first use; returns its base address, or null
// for a missing or rejected file. Safe to call from many threads at once.
template <TBType Type>
const std::uint8_t* mapped(TBTable<Type>& e, const Position& pos);

// The same with the file name given (the position only supplies the name).
template <TBType Type>
const std::uint8_t* mapped(TBTable<Type>& e, const std::string& fileName);

// Reads the stored value of pos from a table that is already mapped and
// decoded, skipping the registry (tbprobe.cpp). pos must have the table's
// material. A DTZ read needs the position's WDL value.
template <TBType Type>
int probe_decoded_table(const Position& pos, TBTable<Type>* e, WDLScore wdl, ProbeState* result);

// Index tables (tbprobe.cpp), built by init_index_tables.
extern int MapB1H1H7[SquareNB];
extern int MapA1D1D4[SquareNB];
extern int MapKK[10][SquareNB];
extern std::uint64_t Binomial[6][SquareNB];
extern int MapPawns[SquareNB];
extern std::uint64_t LeadPawnIdx[6][SquareNB];
extern std::uint64_t LeadPawnsSize[6][4];
void init_index_tables();

}  // namespace Tablebases
}  // namespace Torvane
