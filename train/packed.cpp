/*
 * Turns positions into fixed-size records, turns records back into piece lists or FEN text, and
 * loads folders of record files. Writer and readers share one convention, squares in ascending
 * order with two piece codes per byte, so a change to pack needs the same change in
 * for_each_piece. Loading makes two passes: read_header checks each file and its size, then the
 * records are read straight into the caller's vector.
 */
#include "train/packed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "board/position.h"

namespace Torvane::Train {

// The files hold the records as they are in memory, which is their little-endian layout only here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed files are little-endian");

PackedPosition pack(const Position& pos, int score, int resultForSideToMove, int ply) {
  PackedPosition p;
  // The piece codes are OR-ed in below, so their bytes must start at zero; this also clears
  // reserved.
  std::memset(&p, 0, sizeof p);
  p.occupied = pos.pieces();
  int k = 0;
  // b &= b - 1 drops the lowest set bit, so k counts occupied squares in order. Piece k = 5 goes
  // to byte 2, high nibble.
  for (Bitboard b = p.occupied; b; b &= b - 1, ++k)
    p.pieces[k >> 1] |= std::uint8_t(pos.piece_on(Square(__builtin_ctzll(b))) << ((k & 1) * 4));
  // The lower limit is -32767 so that the negated score fits 16 bits too.
  p.score = std::int16_t(std::clamp(score, -32767, 32767));
  p.result = std::int8_t(std::clamp(resultForSideToMove, -1, 1));
  p.sideToMove = std::uint8_t(pos.side_to_move());
  p.ply = std::uint16_t(std::clamp(ply, 0, 65535));
  return p;
}

int unpack(const PackedPosition& p, PieceOn out[32]) {
  int n = 0;
  for_each_piece(p, [&](Square s, Piece pc) {
    if (n < 32) out[n++] = PieceOn{s, pc};
  });
  return n;
}

std::string to_fen(const PackedPosition& p) {
  char board[64] = {};
  for_each_piece(p, [&](Square s, Piece pc) { board[s] = PieceToChar[pc]; });
  std::string fen;
  // FEN lists rank 8 first, while square 0 is a1. A rank with just a white king on the e-file
  // becomes 4K3: the run of blanks is written before the piece, and the rest after the loop.
  for (int r = 7; r >= 0; --r) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      const char c = board[8 * r + f];
      // A code that is no piece (a damaged record) shows as a blank, not as a piece.
      if (c == 0 || c == ' ') {
        ++empty;
        continue;
      }
      if (empty) fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty) fen += char('0' + empty);
    if (r) fen += '/';
  }
  fen += p.sideToMove ? " b - - 0 1" : " w - - 0 1";
  return fen;
}

namespace {

struct BinFile {
  std::string path;
  std::uint64_t count;
};

// Reads and checks a file's header; the size must match the record count exactly.
bool read_header(const std::string& path, BinFile& file, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  unsigned char header[PackedHeaderSize];
  const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  if (!whole || std::memcmp(header, PackedMagic, 4) != 0) {
    error = path + ": not a packed position file";
    return false;
  }
  std::uint32_t version;
  std::memcpy(&version, header + 4, 4);
  if (version != PackedVersion) {
    error = path + ": format version " + std::to_string(version) + ", expected " + std::to_string(PackedVersion);
    return false;
  }
  std::memcpy(&file.count, header + 8, 8);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The division keeps the product below from wrapping, since a wrapped size could match a short
  // file by chance. Three records need 16 + 3 * 32 = 112 bytes.
  if (ec || file.count > (UINT64_MAX - PackedHeaderSize) / sizeof(PackedPosition) ||
      size != PackedHeaderSize + file.count * sizeof(PackedPosition)) {
    error = path + ": size does not match its " + std::to_string(file.count) + " records";
    return false;
  }
  file.path = path;
  return true;
}

}  // namespace

bool load_packed(const std::string& dir, const std::string& kind, std::vector<PackedPosition>& out,
                 std::string& error) {
  namespace fs = std::filesystem;
  const std::string suffix = "." + kind + ".bin";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The strict comparison leaves out a file named by the suffix alone.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        it->is_regular_file())
      names.push_back(it->path().string());
  }
  if (ec) {
    error = dir + ": cannot list: " + ec.message();
    return false;
  }
  if (names.empty()) {
    error = dir + ": no *" + suffix + " files";
    return false;
  }
  // Directory order is unspecified. Sorting gives a record the same index on each run over the
  // same files, which the trainer's seeded shuffle depends on.
  std::sort(names.begin(), names.end());

  // Check every header first, so that the records go into one allocation.
  std::vector<BinFile> files(names.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!read_header(names[i], files[i], error)) return false;
    total += files[i].count;
  }

  const std::size_t start = out.size();
  out.resize(start + total);
  std::size_t at = start;
  for (const BinFile& file : files) {
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    const bool ok = f && std::fseek(f, long(PackedHeaderSize), SEEK_SET) == 0 &&
                    std::fread(out.data() + at, sizeof(PackedPosition), file.count, f) == file.count;
    if (f) std::fclose(f);
    if (!ok) {
      error = file.path + ": read error";
      // Drops the records of earlier files too, so the caller never sees a partial set.
      out.resize(start);
      return false;
    }
    at += file.count;
  }
  return true;
}

}  // namespace Torvane::Train
