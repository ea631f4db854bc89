#pragma once

// Shared pieces of the tests of the game files and of the programs that read
// them: the board tables, scratch folders, compressed files written on the
// spot, and the malformed game lines.

#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "games/rules.h"
#include "test_board.h"

namespace Torvane::Test {

class GamesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Games::init_board_tables(); }
};

inline ::testing::Environment* const gamesEnvironment = ::testing::AddGlobalTestEnvironment(new GamesEnvironment);

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-train-test-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One whole xz stream holding text.
inline std::string xz_stream(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t pos = 0;
  const lzma_ret ret = lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                                               reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                               reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  EXPECT_EQ(ret, LZMA_OK);
  out.resize(pos);
  return out;
}

// One whole gzip member holding text.
inline std::string gz_member(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Lines the parser must reject, with the reason it must give.
struct MalformedLine {
  std::string line;
  std::string reason;  // a fragment of the reason
};

inline const std::vector<MalformedLine>& malformed_lines() {
  static const std::vector<MalformedLine> lines = {
      {"", "empty line"},
      {StartFen + "|1-0", "expected 3 fields separated by '|', found 2"},
      {StartFen + "|1-0|e2e4 10|e7e5 3", "expected 3 fields separated by '|', found 4"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1|1-0|e2e4 10", "bad FEN: rank 1 has 7 squares"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQQBNR w KQkq - 0 1|1-0|e2e4 10",
       "bad FEN: White must have exactly one king"},
      {StartFen + "|2-0|e2e4 10", "bad result \"2-0\""},
      {StartFen + "||e2e4 10", "bad result \"\""},
      {StartFen + "|1-0|e2e5 10", "illegal move e2e5 at ply 0"},
      // The ply counts on from the FEN's move number: move 9, Black to move.
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 9|0-1|e7e5 -20 d2d4 25 e5e3 -10",
       "illegal move e5e3 at ply 19"},
      {StartFen + "|1-0|e2e4 10 e7e5", "move without a score at ply 1"},
      {StartFen + "|1-0|e2e4 x", "bad score \"x\" at ply 0"},
      {StartFen + "|1-0|e2e4 12.5", "bad score \"12.5\" at ply 0"},
      {StartFen + "|1-0|e2e4 +12", "bad score \"+12\" at ply 0"},
      {StartFen + "|1-0|e2e4 40000", "bad score \"40000\" at ply 0"},
      {StartFen + "|1-0|e2e4 #", "bad score \"#\" at ply 0"},
      {StartFen + "|1-0|e2e4 #0", "bad score \"#0\" at ply 0"},
      {StartFen + "|1-0|e2e4 #x3", "bad score \"#x3\" at ply 0"},
      {StartFen + "|1-0|e2e4 10 e9e5 3", "bad move \"e9e5\" at ply 1"},
      {StartFen + "|1-0|e2e4 10 e7e5x 3", "bad move \"e7e5x\" at ply 1"},
      // Castling written as "king takes rook", a promotion without its piece,
      // castling out of check, and a move after mate.
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1|1-0|e1h1 10", "illegal move e1h1 at ply 0"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1|1-0|a7a8 10", "illegal move a7a8 at ply 0"},
      {"r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1|0-1|e1g1 10", "illegal move e1g1 at ply 0"},
      {StartFen + "|0-1|f2f3 -10 e7e5 20 g2g4 -900 d8h4 #1 e1f2 #-1", "illegal move e1f2 at ply 4"},
  };
  return lines;
}

}  // namespace Torvane::Test
