// Packing boards into 32-byte records, reading them back, and the .bin files.

#include "train/packed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "board/bitboard.h"
#include "board/epd_suite.h"
#include "board/position.h"
#include "train_fixtures.h"

namespace Torvane::Test {
namespace {

using Train::PackedPosition;

// Keeps only the first two fields of a FEN. A packed record gives back no castling rights, en
// passant square or move counters, so comparing whole FENs would fail on positions that have them.
std::string placement_and_side(const std::string& fen) {
  std::istringstream ss(fen);
  std::string placement, side;
  ss >> placement >> side;
  return placement + " " + side;
}

// Every position of the perft suites (the start position's 32 pieces among them)
// comes back square for square through all three readers.
TEST(PackedPosition, BoardsComeBackIdentical) {
  std::size_t positions = 0;
  for (const char* file : {"standard.epd", "classic.epd"})
    for (const auto& pc : read_perft_suite(std::string(VELMORA_TEST_DATA) + "/" + file)) {
      StateInfo si;
      Position pos;
      pos.set(pc.fen, false, &si, nullptr);
      // The score is negative so that a sign lost in packing would show.
      const PackedPosition p = Train::pack(pos, -123, 1, 77);
      ++positions;

      EXPECT_EQ(placement_and_side(Train::to_fen(p)), placement_and_side(pc.fen)) << pc.fen;
      // The compared suffix is eight characters long: to_fen writes these fixed fields whatever
      // the source FEN held.
      EXPECT_EQ(Train::to_fen(p).substr(Train::to_fen(p).size() - 8), " - - 0 1");

      // Starts zeroed, so a square the reader never visits must still match what piece_on gives
      // for an empty square in the full-board comparison below.
      Piece board[SquareNB] = {};
      int count = 0;
      Train::for_each_piece(p, [&](Square s, Piece pc) {
        board[s] = pc;
        ++count;
      });
      Train::PieceOn list[32];
      const int n = Train::unpack(p, list);
      // Fatal on mismatch, because n bounds the indexing of list below.
      ASSERT_EQ(n, count);
      EXPECT_EQ(n, popcount(pos.pieces()));
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(board[list[i].square], list[i].piece);
        if (i > 0) {
          // Strictly rising squares also rule out the same square being listed twice.
          EXPECT_LT(list[i - 1].square, list[i].square);
        }
      }
      for (Square s = A1; s <= H8; s = Square(s + 1)) EXPECT_EQ(board[s], pos.piece_on(s)) << pc.fen;

      EXPECT_EQ(p.score, -123);
      EXPECT_EQ(p.result, 1);
      EXPECT_EQ(p.sideToMove, pos.side_to_move());
      EXPECT_EQ(p.ply, 77);
      EXPECT_EQ(p.reserved, 0);
    }
  EXPECT_GT(positions, 100u);
}

// Each value is tried beyond both ends of its range. The score limits are symmetric: -100000
// becomes -32767, not the -32768 that 16 bits could hold.
TEST(PackedPosition, OutOfRangeValuesAreClamped) {
  StateInfo si;
  Position pos;
  pos.set(StartFen, false, &si, nullptr);
  const PackedPosition high = Train::pack(pos, 100000, 5, 70000);
  EXPECT_EQ(high.score, 32767);
  EXPECT_EQ(high.result, 1);
  EXPECT_EQ(high.ply, 65535);
  const PackedPosition low = Train::pack(pos, -100000, -5, -3);
  EXPECT_EQ(low.score, -32767);
  EXPECT_EQ(low.result, -1);
  EXPECT_EQ(low.ply, 0);
}

// Builds a file image with magic at byte 0, version at 4 and count at 8, in the machine's byte
// order. The count written and the number of records appended are separate arguments, so a header
// can disagree with its body. Each record carries the header's count as its score and its own
// index as its ply, which lets a test tell where it came from.
std::string bin_file(std::uint32_t version, std::uint64_t count, std::size_t records, const char* magic = "VMPK") {
  std::string bytes(Train::PackedHeaderSize + records * sizeof(PackedPosition), '\0');
  std::memcpy(bytes.data(), magic, 4);
  std::memcpy(bytes.data() + 4, &version, 4);
  std::memcpy(bytes.data() + 8, &count, 8);
  for (std::size_t i = 0; i < records; ++i) {
    PackedPosition p{};
    p.ply = std::uint16_t(i);
    p.score = std::int16_t(count);
    std::memcpy(bytes.data() + Train::PackedHeaderSize + i * sizeof p, &p, sizeof p);
  }
  return bytes;
}

TEST(PackedFiles, LoadInNameOrderAndCheckEveryHeader) {
  ScratchDir dir;
  write_bytes(dir / "b.train.bin", bin_file(1, 3, 3));
  write_bytes(dir / "a.train.bin", bin_file(1, 2, 2));
  write_bytes(dir / "a.val.bin", bin_file(1, 1, 1));
  write_bytes(dir / "c.train.bin.tmp", bin_file(1, 9, 8));  // an unfinished file is no input
  // One element is already present, so the size of 6 below (1 + 2 + 3) proves that loading appends
  // rather than replaces.
  std::vector<PackedPosition> out(1);
  std::string error;
  ASSERT_TRUE(Train::load_packed(dir.path(), "train", out, error)) << error;
  ASSERT_EQ(out.size(), 6u);
  // Entry 0 stands for the element already there and is not compared. The file with count 2 comes
  // before the one with count 3 although it was written second.
  const int expected[][2] = {{0, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};  // (score = file's count, ply = index)
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(out[i].score, expected[i][0]);
    EXPECT_EQ(out[i].ply, expected[i][1]);
  }
  out.clear();
  ASSERT_TRUE(Train::load_packed(dir.path(), "val", out, error)) << error;
  EXPECT_EQ(out.size(), 1u);

  struct Case { std::string bytes, fault; } cases[] = {
      {bin_file(1, 2, 2, "VMPX"), "not a packed position file"},
      {bin_file(1, 2, 2).substr(0, 10), "not a packed position file"},
      {bin_file(2, 2, 2), "format version 2, expected 1"},
      {bin_file(1, 3, 2), "size does not match its 3 records"},
      {bin_file(1, 1, 2), "size does not match its 1 records"},
      {bin_file(1, 2, 2) + "x", "size does not match its 2 records"},
      {bin_file(1, ~std::uint64_t(0), 0), "size does not match"},
  };
  // The bad file sorts after two valid ones, so kept must stay at 4 even when good records precede
  // the fault. Each case overwrites the same file.
  for (const auto& c : cases) {
    write_bytes(dir / "z.train.bin", c.bytes);
    std::vector<PackedPosition> kept(4);
    EXPECT_FALSE(Train::load_packed(dir.path(), "train", kept, error));
    EXPECT_EQ(kept.size(), 4u) << "a failed load adds nothing";
    EXPECT_NE(error.find(dir / "z.train.bin: " + c.fault), std::string::npos) << error;
  }
  // Having no file of the requested kind is an error, not an empty success, and is reported
  // differently from a directory that can't be listed.
  EXPECT_FALSE(Train::load_packed(dir.path(), "test", out, error));
  EXPECT_NE(error.find("no *.test.bin files"), std::string::npos) << error;
  EXPECT_FALSE(Train::load_packed(dir / "missing", "train", out, error));
  EXPECT_NE(error.find("cannot list"), std::string::npos) << error;
}

}  // namespace
}  // namespace Torvane::Test
