// The header decoder and value decompression: every published table passes
// the checks, specific header faults are refused, and mutated files never
// make the decoder read outside the bytes it was given.

#include <gtest/gtest.h>

#include <dirent.h>
#include <random>

#include "tablebase/tb_decoder_harness.h"
#include "tablebase/tb_test_env.h"
#include "tablebase/tbtables.h"

using namespace Torvane;
using namespace Torvane::Tablebases;
using namespace Torvane::TbTest;

namespace {

std::string with_selector(const std::string& code, TBType type) {
  std::string bytes = read_file(syzygy_dir() + "/" + code + (type == WDL ? ".rtbw" : ".rtbz"));
  return char(decoder_selector(code, type)) + bytes;
}

DecodeOutcome decode(const std::string& input) {
  return decode_table_bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

class TbDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SYZYGY();
    init_index_tables();
  }
};

// Maps every file of the folder through the registry's own path and checks
// that the header checks accept it.
TEST_F(TbDecode, EveryPublishedTablePassesTheChecks) {
  init_tablebases(syzygy_dir());
  DIR* dir = opendir(syzygy_dir().c_str());
  ASSERT_NE(dir, nullptr);
  int tables = 0;
  ::testing::internal::CaptureStderr();
  while (dirent* de = readdir(dir)) {
    std::string name = de->d_name;
    if (name.size() < 6 || name[0] != 'K') continue;
    std::string code = name.substr(0, name.find('.'));
    TBTable<WDL> wdl;
    init_from_code(wdl, code);
    TBTable<DTZ> dtz(wdl);
    const std::uint8_t* base = name.back() == 'w' ? mapped(wdl, name) : mapped(dtz, name);
    EXPECT_NE(base, nullptr) << name;
    ++tables;
  }
  closedir(dir);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(tables, 90);
  init_tablebases("");
}

TEST_F(TbDecode, SmallTablesDecodeWithoutDamage) {
  for (int i = 0; i < DecoderCodeCount; ++i)
    for (TBType type : {WDL, DTZ}) {
      DecodeOutcome out = decode(with_selector(DecoderCodes[i], type));
      EXPECT_TRUE(out.accepted) << DecoderCodes[i] << " " << type;
      EXPECT_GT(out.values, 0) << DecoderCodes[i] << " " << type;
      EXPECT_GT(out.probes, 0) << DecoderCodes[i] << " " << type;
      EXPECT_EQ(out.damaged, 0) << DecoderCodes[i] << " " << type;
    }
}

// KRvK.rtbw, byte by byte: magic (0-3), flags (4), order (5), three piece
// bytes (6-8), padding (9); side 0 is a single value (10-11); the pairs
// header of side 1 starts at 12: flags, block and span exponents, padding,
// LE32 block count, longest and shortest code length, six LE16 lowest
// symbols (22-33), LE16 symbol count (34), then ten 3-byte tree entries.
TEST_F(TbDecode, HeaderFaultsAreRefused) {
  const std::string good = with_selector("KRvK", WDL);
  ASSERT_TRUE(decode(good).accepted);

  struct Fault {
    std::size_t offset;  // in the file
    std::uint8_t value;
    const char* what;
  };
  const Fault faults[] = {
      {5, 0x03, "encoding order beyond the groups"},
      {8, 0x45, "piece list that is not the table's material"},
      {6, 0x61, "a pawn instead of a king"},
      {13, 64, "block exponent of 64"},
      {13, 2, "block smaller than the first stream word"},
      {14, 64, "span exponent of 64"},
      {20, 33, "codes longer than 32 bits"},
      {21, 0, "shortest code of length 0"},
      {20, 0, "longest code shorter than the shortest"},
      {34, 0, "no symbols"},
      {36, 10, "tree child beyond the symbols"},
      {51, 0x00, "a cycle in the pair tree"},
      {52, 0x00, "a cycle in the pair tree"},
      {15, 0xFF, "more blocks than the file holds"},
      {17, 0x01, "block count beyond the file"},
  };
  for (const Fault& f : faults) {
    std::string bad = good;
    bad[1 + f.offset] = char(f.value);
    if (f.offset == 51) bad[1 + 52] = bad[1 + 53] = 0;  // sym 5 -> (0, 0), and 0 -> 4 -> 5
    EXPECT_FALSE(decode(bad).accepted) << f.what << " at " << f.offset;
  }
}

// None of the installed DTZ tables has 16-bit value maps, so a small KRvK DTZ
// file is built here: one single-value slot (stored value 1) followed by the
// four value maps, 8- or 16-bit. Each outcome reads its own map (win, loss,
// cursed win, blessed loss in that file order), and values are doubled unless
// the ply flags say wins or losses are stored in plies.
std::vector<std::uint8_t> krvk_dtz_with_maps(std::uint8_t flags, bool wide,
                                             const std::uint16_t (&maps)[4][2]) {
  std::vector<std::uint8_t> f = {0xD7, 0x66, 0x0C, 0xA5,     // magic
                                 0x00,                       // header byte
                                 0x00,                       // encoding order
                                 W_KING, W_ROOK, B_KING,     // pieces
                                 0x00,                       // pad to even
                                 std::uint8_t(0x80 | flags), 1};  // single value 1
  for (const auto& m : maps)
    for (std::uint16_t v : {std::uint16_t(2), m[0], m[1]}) {  // length, then the entries
      f.push_back(std::uint8_t(v));
      if (wide) f.push_back(std::uint8_t(v >> 8));
    }
  f.resize(80, 0);  // 16 mod 64, past the 64-byte aligned (empty) data
  return f;
}

TEST_F(TbDecode, ValueMapsOfBothWidthsAndThePlyFlags) {
  // Entry 1 of each map: win 300, loss 700, cursed win 1000, blessed loss 4
  // (16-bit); 30, 70, 100, 4 (8-bit).
  const std::uint16_t wideMaps[4][2] = {{5, 300}, {7, 700}, {9, 1000}, {11, 4}};
  const std::uint16_t narrowMaps[4][2] = {{5, 30}, {7, 70}, {9, 100}, {11, 4}};
  struct Case {
    bool wide;
    std::uint8_t flags;  // besides single value: 2 mapped, 4 wins in plies, 8 losses in plies, 16 wide
    int win, loss, cursed, blessed;  // map_score of stored value 1
  };
  const Case cases[] = {
      {true, 2 | 16, 601, 1401, 2001, 9},
      {true, 2 | 4 | 8 | 16, 301, 701, 2001, 9},
      {false, 2, 61, 141, 201, 9},
      {false, 2 | 4, 31, 141, 201, 9},
      {false, 2 | 8, 61, 71, 201, 9},
      {false, 0, 3, 3, 3, 3},  // no maps: the stored value itself
      {false, 4 | 8, 2, 2, 3, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = krvk_dtz_with_maps(c.flags, c.wide, c.wide ? wideMaps : narrowMaps);
    if (!(c.flags & 2)) bytes.resize(12), bytes.resize(80, 0);  // no maps in the file
    TBTable<WDL> wdl;
    init_from_code(wdl, "KRvK");
    TBTable<DTZ> dtz(wdl);
    dtz.baseAddress = bytes.data();
    dtz.mapping = bytes.size();
    const bool accepted = set(dtz, bytes.data() + 4);
    EXPECT_TRUE(accepted) << int(c.flags);
    if (accepted) {
      EXPECT_EQ(map_score(&dtz, 0, 1, WDLWin), c.win) << int(c.flags);
      EXPECT_EQ(map_score(&dtz, 0, 1, WDLLoss), c.loss) << int(c.flags);
      EXPECT_EQ(map_score(&dtz, 0, 1, WDLCursedWin), c.cursed) << int(c.flags);
      EXPECT_EQ(map_score(&dtz, 0, 1, WDLBlessedLoss), c.blessed) << int(c.flags);

      // The same through the index of a real position (White to move, as stored).
      StateInfo st;
      Position pos;
      pos.set("8/8/8/8/8/2k5/8/R3K3 w - - 0 1", false, &st, nullptr);
      ProbeState s = OK;
      EXPECT_EQ(probe_decoded_table(pos, &dtz, WDLWin, &s), c.win) << int(c.flags);
      EXPECT_EQ(s, OK);
    }
    dtz.baseAddress = nullptr;  // not a mapping
  }

  // A 16-bit map whose length runs past the file is refused.
  std::vector<std::uint8_t> bad = krvk_dtz_with_maps(2 | 16, true, wideMaps);
  bad[12 + 6 * 3] = 0xFF, bad[12 + 6 * 3 + 1] = 0x7F;
  TBTable<WDL> wdl;
  init_from_code(wdl, "KRvK");
  TBTable<DTZ> dtz(wdl);
  dtz.baseAddress = bad.data();
  dtz.mapping = bad.size();
  EXPECT_FALSE(set(dtz, bad.data() + 4));
  dtz.baseAddress = nullptr;
}

TEST_F(TbDecode, MutatedFilesStayInsideTheirBytes) {
  std::mt19937 rng(5021);
#ifdef VELMORA_SANITIZED
  const int rounds = 150;
#else
  const int rounds = 400;
#endif
  int accepted = 0, refused = 0, damagedValues = 0;
  for (int i = 0; i < DecoderCodeCount; ++i)
    for (TBType type : {WDL, DTZ}) {
      const std::string good = with_selector(DecoderCodes[i], type);
      for (int r = 0; r < rounds; ++r) {
        std::string bad = good;
        std::uniform_int_distribution<std::size_t> head(5, std::min<std::size_t>(bad.size() - 1, 160));
        std::uniform_int_distribution<std::size_t> any(5, bad.size() - 1);
        int flips = 1 + r % 4;
        for (int k = 0; k < flips; ++k) bad[(r % 2 ? head : any)(rng)] ^= char(1 + rng() % 255);
        if (r % 5 == 0) bad.resize(1 + 16 + 64 * (rng() % ((bad.size() - 1) / 64 + 1)));
        DecodeOutcome out = decode(bad);
        (out.accepted ? accepted : refused)++;
        damagedValues += out.damaged;
      }
    }
  // Both outcomes occur: the checks neither accept nor refuse everything.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  std::cout << "[ INFO     ] accepted " << accepted << ", refused " << refused << ", damaged values "
            << damagedValues << "\n";
}

}  // namespace
