// The tablebase registry: which material combinations have files under
// "SyzygyPath", the hash table from material key to table objects, and the
// memory mapping of a file on its first probe.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/position.h"
#include "tablebase/tbtables.h"

namespace Torvane {
namespace Tablebases {

int MaxCardinality = 0;

std::string TBFile::Paths;

namespace {

// One lock per table type: first-time mapping and decoding of any WDL table
// is serialised, and likewise for DTZ tables.
std::mutex MappingMutex[2];

// Material key -> the WDL and DTZ tables of that material. Open addressing
// with Robin Hood displacement and no wrap-around, so a lookup stops at the
// first empty slot.
class TBTables {
 public:
  static constexpr int Size = 1 << 12;

  void clear() {
    std::fill(std::begin(hashTable), std::end(hashTable), Entry{});
    wdlTable.clear();
    dtzTable.clear();
  }

  std::size_t size() const { return wdlTable.size(); }

  template <TBType Type>
  TBTable<Type>* get(Key key) {
    for (const Entry* e = &hashTable[key & (Size - 1)];; ++e) {
      if (e->key == key || !e->wdl) return e->get<Type>();
    }
  }

  void add(const std::vector<PieceType>& pieces);

 private:
  struct Entry {
    Key key = 0;
    TBTable<WDL>* wdl = nullptr;
    TBTable<DTZ>* dtz = nullptr;

    template <TBType Type>
    TBTable<Type>* get() const {
      if constexpr (Type == WDL)
        return wdl;
      else
        return dtz;
    }
  };

  void insert(Key key, TBTable<WDL>* wdl, TBTable<DTZ>* dtz);

  // One more slot than the hash reaches, always empty, ends every walk.
  Entry hashTable[Size + 1];
  std::deque<TBTable<WDL>> wdlTable;  // deques keep the tables in place
  std::deque<TBTable<DTZ>> dtzTable;
};

void TBTables::insert(Key key, TBTable<WDL>* wdl, TBTable<DTZ>* dtz) {
  std::size_t homeBucket = key & (Size - 1);
  Entry entry{key, wdl, dtz};

  for (std::size_t bucket = homeBucket; bucket < Size; ++bucket) {
    Key otherKey = hashTable[bucket].key;
    if (otherKey == entry.key || !hashTable[bucket].wdl) {
      hashTable[bucket] = entry;
      return;
    }
    // Robin Hood: an entry that sits closer to its home than we do to ours
    // gives up its slot and walks on instead.
    std::size_t otherHomeBucket = otherKey & (Size - 1);
    if (otherHomeBucket > homeBucket) {
      std::swap(entry, hashTable[bucket]);
      homeBucket = otherHomeBucket;
    }
  }
  std::cerr << "TB hash table size too low!" << std::endl;
  std::exit(EXIT_FAILURE);
}

void TBTables::add(const std::vector<PieceType>& pieces) {
  std::string code;
  for (PieceType pt : pieces) code += PieceToChar[pt];
  code.insert(code.find('K', 1), "v");

  TBFile file(code + ".rtbw");
  if (!file.is_open()) return;
  file.close();

  MaxCardinality = std::max(int(pieces.size()), MaxCardinality);

  wdlTable.emplace_back();
  TBTable<WDL>& wdl = wdlTable.back();
  init_from_code(wdl, code);
  dtzTable.emplace_back(wdl);
  TBTable<DTZ>& dtz = dtzTable.back();

  insert(wdl.key, &wdl, &dtz);
  insert(wdl.key2, &wdl, &dtz);
}

TBTables Registry;

constexpr std::uint8_t Magic[2][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};

}  // namespace

TBFile::TBFile(const std::string& name) {
  // Empty components (a trailing ':' or "a::b") name nothing rather than "/".
  std::size_t start = 0;
  while (start <= Paths.size()) {
    std::size_t end = Paths.find(':', start);
    if (end == std::string::npos) end = Paths.size();
    std::string dir = Paths.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;

    // Only a regular file: a FIFO would block the open, and a directory or a
    // device is no table.
    fname = dir + "/" + name;
    struct stat st;
    if (::stat(fname.c_str(), &st) == 0 && S_ISREG(st.st_mode)) open(fname);
    if (is_open()) return;
  }
  fname.clear();
}

const std::uint8_t* TBFile::map(const std::uint8_t** baseAddress, std::uint64_t* mapping,
                                TBType type) {
  if (is_open()) close();

  *baseAddress = nullptr;
  *mapping = 0;
  if (fname.empty()) return nullptr;

  int fd = ::open(fname.c_str(), O_RDONLY);
  if (fd == -1) return nullptr;

  // A file that cannot be a table (cut short, empty, or unmappable) is reported
  // once and then treated as missing: a search goes on without it. The caller
  // marks the table ready either way, so it is never looked at again.
  struct stat statbuf;
  if (fstat(fd, &statbuf) != 0 || statbuf.st_size % 64 != 16) {
    ::close(fd);
    std::cerr << "Corrupt tablebase file " << fname << std::endl;
    return nullptr;
  }

  std::uint64_t size = std::uint64_t(statbuf.st_size);
  void* addr = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (addr == MAP_FAILED) {
    std::cerr << "Could not mmap() " << fname << std::endl;
    return nullptr;
  }
  madvise(addr, size, MADV_RANDOM);

  *baseAddress = static_cast<const std::uint8_t*>(addr);
  *mapping = size;

  const std::uint8_t* data = *baseAddress;
  if (!std::equal(Magic[type], Magic[type] + 4, data)) {
    report_corrupted(fname);
    unmap(*baseAddress, *mapping);
    *baseAddress = nullptr;
    *mapping = 0;
    return nullptr;
  }
  return data + 4;
}

void unmap(const std::uint8_t* baseAddress, std::uint64_t mapping) {
  if (baseAddress) munmap(const_cast<std::uint8_t*>(baseAddress), mapping);
}

void init_from_code(TBTable<WDL>& e, const std::string& code) {
  StateInfo st;
  Position pos;

  pos.set(code, WHITE, &st);
  e.key = pos.material_key();
  e.pieceCount = pos.count<ALL_PIECES>();
  e.hasPawns = pos.pieces(PAWN);
  e.hasUniquePieces = false;
  for (Color c : {WHITE, BLACK})
    for (PieceType pt = PAWN; pt < KING; ++pt)
      if (pos.count(make_piece(c, pt)) == 1) e.hasUniquePieces = true;
  for (Piece pc = NO_PIECE; pc < PieceNB; ++pc)
    e.material[pc] = type_of(pc) == NO_PIECE_TYPE || type_of(pc) == 7 ? 0 : std::uint8_t(pos.count(pc));

  // The leading pawns are those of the side with fewer pawns, the other side's
  // when one side has none.
  bool blackLeads =
      pos.count<PAWN>(BLACK) && (!pos.count<PAWN>(WHITE) || pos.count<PAWN>(BLACK) < pos.count<PAWN>(WHITE));
  Color lead = blackLeads ? BLACK : WHITE;
  e.pawnCount[0] = std::uint8_t(pos.count<PAWN>(lead));
  e.pawnCount[1] = std::uint8_t(pos.count<PAWN>(~lead));

  pos.set(code, BLACK, &st);
  e.key2 = pos.material_key();
}

template <TBType Type>
TBTable<Type>* lookup(Key key) {
  return Registry.get<Type>(key);
}

template TBTable<WDL>* lookup<WDL>(Key key);
template TBTable<DTZ>* lookup<DTZ>(Key key);

template <TBType Type>
const std::uint8_t* mapped(TBTable<Type>& e, const std::string& fileName) {
  // Published with release semantics below: a thread that sees ready may use
  // the decoded table without the lock.
  if (e.ready.load(std::memory_order_acquire)) return e.baseAddress;

  std::lock_guard<std::mutex> lock(MappingMutex[Type]);
  if (e.ready.load(std::memory_order_relaxed)) return e.baseAddress;

  TBFile file(fileName);
  const std::uint8_t* data = file.map(&e.baseAddress, &e.mapping, Type);
  if (data) {
    e.path = file.found_path();
    if (!set(e, data)) {
      report_corrupted(e.path);
      unmap(e.baseAddress, e.mapping);
      e.baseAddress = nullptr;
      e.mapping = 0;
    }
  }

  e.ready.store(true);
  return e.baseAddress;
}

template <TBType Type>
const std::uint8_t* mapped(TBTable<Type>& e, const Position& pos) {
  if (e.ready.load(std::memory_order_acquire)) return e.baseAddress;

  // The file is named after the position's material, strongest pieces first,
  // with the side the table names first in front.
  std::string w, b;
  for (PieceType pt = KING; pt >= PAWN; --pt) {
    w += std::string(pos.count(make_piece(WHITE, pt)), PieceToChar[pt]);
    b += std::string(pos.count(make_piece(BLACK, pt)), PieceToChar[pt]);
  }
  std::string name = (e.key == pos.material_key() ? w + 'v' + b : b + 'v' + w) +
                     (Type == WDL ? ".rtbw" : ".rtbz");
  return mapped(e, name);
}

template const std::uint8_t* mapped<WDL>(TBTable<WDL>& e, const std::string& fileName);
template const std::uint8_t* mapped<DTZ>(TBTable<DTZ>& e, const std::string& fileName);
template const std::uint8_t* mapped<WDL>(TBTable<WDL>& e, const Position& pos);
template const std::uint8_t* mapped<DTZ>(TBTable<DTZ>& e, const Position& pos);

int init(const std::string& paths) {
  Registry.clear();
  MaxCardinality = 0;
  TBFile::Paths = paths;

  if (paths.empty() || paths == "<empty>") return -1;

  init_index_tables();

  // Every combination of up to seven pieces, first side first; the second
  // side starts at its king.
  constexpr PieceType K = KING;
  for (PieceType p1 = PAWN; p1 < KING; ++p1) {
    Registry.add({K, p1, K});

    for (PieceType p2 = PAWN; p2 <= p1; ++p2) {
      Registry.add({K, p1, p2, K});
      Registry.add({K, p1, K, p2});

      for (PieceType p3 = PAWN; p3 < KING; ++p3) Registry.add({K, p1, p2, K, p3});

      for (PieceType p3 = PAWN; p3 <= p2; ++p3) {
        Registry.add({K, p1, p2, p3, K});

        for (PieceType p4 = PAWN; p4 <= p3; ++p4) {
          Registry.add({K, p1, p2, p3, p4, K});

          for (PieceType p5 = PAWN; p5 <= p4; ++p5) Registry.add({K, p1, p2, p3, p4, p5, K});

          for (PieceType p5 = PAWN; p5 < KING; ++p5) Registry.add({K, p1, p2, p3, p4, K, p5});
        }

        for (PieceType p4 = PAWN; p4 < KING; ++p4) {
          Registry.add({K, p1, p2, p3, K, p4});

          for (PieceType p5 = PAWN; p5 <= p4; ++p5) Registry.add({K, p1, p2, p3, K, p4, p5});
        }
      }

      for (PieceType p3 = PAWN; p3 <= p1; ++p3)
        for (PieceType p4 = PAWN; p4 <= (p1 == p3 ? p2 : p3); ++p4)
          Registry.add({K, p1, p2, K, p3, p4});
    }
  }

  return int(Registry.size());
}

}  // namespace Tablebases
}  // namespace Torvane
