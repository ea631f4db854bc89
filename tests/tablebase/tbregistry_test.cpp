// Finding, registering and mapping table files: the path list, the count
// announcement, and what happens with files that are missing or damaged.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "tablebase/tb_test_env.h"
#include "tablebase/tbtables.h"

using namespace Torvane;
using namespace Torvane::Tablebases;
using namespace Torvane::TbTest;

namespace {

Key material_key_of(const std::string& fen) {
  StateInfo st;
  Position pos;
  return pos.set(fen, false, &st, nullptr).material_key();
}

// Probes a FEN and returns the state; the value goes to *wdl.
ProbeState probe(const std::string& fen, int* wdl = nullptr, bool dtz = false) {
  StateInfo st;
  Position pos;
  pos.set(fen, false, &st, nullptr);
  ProbeState s;
  int v = dtz ? probe_dtz(pos, &s) : probe_wdl(pos, &s);
  if (wdl) *wdl = v;
  return s;
}

const char* const KRvKWin = "8/8/8/8/8/2k5/8/K6R w - - 0 1";

class TbRegistry : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SYZYGY(); }
  void TearDown() override { init_tablebases(""); }

  // A scratch folder holding copies of the named files of the shared folder.
  std::string folder_with(const std::string& name, std::initializer_list<const char*> files) {
    std::string dir = scratch_dir(name);
    for (const char* f : files) write_file(dir + "/" + f, read_file(syzygy_dir() + "/" + f));
    return dir;
  }
};

TEST_F(TbRegistry, EmptyPathRegistersNothingAndSaysNothing) {
  init_tablebases(syzygy_dir());
  ASSERT_GT(MaxCardinality, 0);

  for (const char* path : {"", "<empty>"}) {
    EXPECT_EQ(init_tablebases(path), -1) << '"' << path << '"';
    EXPECT_EQ(MaxCardinality, 0);
    EXPECT_EQ(lookup<WDL>(material_key_of(KRvKWin)), nullptr);
    EXPECT_EQ(probe(KRvKWin), FAIL);
  }
}

TEST_F(TbRegistry, AnnouncesEveryWdlFileOfTheFolder) {
  int files = 0;
  for (const auto& c : {"KBBvK", "KBBvKN", "KBNvK", "KBNvKB", "KBPvK", "KBvK", "KBvKB", "KBvKN",
                        "KBvKP", "KNNvK", "KNNvKP", "KNPvK", "KNvK", "KNvKN", "KNvKP", "KPPPvK",
                        "KPPvK", "KPPvKP", "KPvK", "KPvKP", "KQBvK", "KQNvK", "KQPvK", "KQPvKB",
                        "KQQvK", "KQQvKQ", "KQRvK", "KQRvKR", "KQvK", "KQvKB", "KQvKN", "KQvKP",
                        "KQvKQ", "KQvKR", "KRBvK", "KRBvKR", "KRNvK", "KRPvK", "KRPvKR", "KRRvK",
                        "KRvK", "KRvKB", "KRvKN", "KRvKP", "KRvKR"})
    files += file_exists(syzygy_dir() + "/" + c + ".rtbw");

  EXPECT_EQ(init_tablebases(syzygy_dir()), files);
  EXPECT_EQ(MaxCardinality, 5);
}

TEST_F(TbRegistry, PathListIsSearchedInOrderSkippingEmptyComponents) {
  std::string a = scratch_dir("paths-a");  // exists but holds nothing
  std::string b = folder_with("paths-b", {"KRvK.rtbw", "KRvK.rtbz"});

  for (const std::string& paths : {a + ":" + b, "/nonexistent:" + b, ":" + a + "::" + b + ":"}) {
    EXPECT_EQ(init_tablebases(paths), 1) << paths;
    EXPECT_EQ(MaxCardinality, 3);
    int wdl = 0;
    EXPECT_EQ(probe(KRvKWin, &wdl), OK) << paths;
    EXPECT_EQ(wdl, WDLWin);
    TBTable<WDL>* e = lookup<WDL>(material_key_of(KRvKWin));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, b + "/KRvK.rtbw");
  }

  // A lone ':' or empty components never stand for the root directory.
  EXPECT_EQ(init_tablebases(":"), 0);
  EXPECT_EQ(MaxCardinality, 0);
}

TEST_F(TbRegistry, MissingDtzFileFailsOnlyTheDtzProbe) {
  std::string dir = folder_with("no-dtz", {"KRvK.rtbw"});
  init_tablebases(dir);
  int v = 0;
  EXPECT_EQ(probe(KRvKWin, &v), OK);
  EXPECT_EQ(v, WDLWin);
  EXPECT_EQ(probe(KRvKWin, &v, true), FAIL);
  EXPECT_EQ(probe(KRvKWin, &v, true), FAIL);  // marked, not looked for again
}

TEST_F(TbRegistry, BothColourOrdersFindOneTable) {
  init_tablebases(syzygy_dir());
  // Symmetric material: one table under one key.
  TBTable<WDL>* sym = lookup<WDL>(material_key_of("8/8/8/3r4/8/2k5/8/K6R w - - 0 1"));
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->key, sym->key2);
  // KRvK and KvKR: the same table under both keys.
  TBTable<WDL>* w = lookup<WDL>(material_key_of(KRvKWin));
  TBTable<WDL>* b = lookup<WDL>(material_key_of("8/8/8/8/8/2K5/8/k6r w - - 0 1"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w, b);
  EXPECT_NE(w->key, w->key2);
  EXPECT_EQ(lookup<DTZ>(w->key2)->key, w->key);
}

TEST_F(TbRegistry, WrongMagicIsReportedOnceAndTheTableFails) {
  std::string dir = scratch_dir("bad-magic");
  std::string bytes = read_file(syzygy_dir() + "/KRvK.rtbw");
  bytes[0] ^= 0x55;
  write_file(dir + "/KRvK.rtbw", bytes);
  init_tablebases(dir);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(probe(KRvKWin), FAIL);
  EXPECT_EQ(probe(KRvKWin), FAIL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Corrupted table in file " + dir + "/KRvK.rtbw\n");
}

TEST_F(TbRegistry, DtzMagicInAWdlFileIsWrongToo) {
  std::string dir = scratch_dir("swapped-magic");
  write_file(dir + "/KRvK.rtbw", read_file(syzygy_dir() + "/KRvK.rtbz"));
  init_tablebases(dir);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(probe(KRvKWin), FAIL);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Corrupted table in file "), std::string::npos);
}

TEST_F(TbRegistry, TruncatedFileIsTreatedAsMissing) {
  // Cut to sizes that still pass the size check: the header or the data
  // would then lie beyond the end of the mapping.
  for (const char* file : {"KRvK.rtbw", "KRvK.rtbz", "KPvK.rtbw", "KRPvKR.rtbw"}) {
    std::string full = read_file(syzygy_dir() + "/" + file);
    for (std::size_t size : {std::size_t(16), std::size_t(80), full.size() - 64}) {
      std::string dir = scratch_dir("truncated");
      write_file(dir + "/" + file, full.substr(0, size));
      init_tablebases(dir);
      TBTable<WDL> e;
      init_from_code(e, std::string(file).substr(0, std::string(file).find('.')));
      TBTable<DTZ> z(e);
      ::testing::internal::CaptureStderr();
      const std::uint8_t* base =
          std::string(file).back() == 'w' ? mapped(e, std::string(file)) : mapped(z, std::string(file));
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(base, nullptr) << file << " cut to " << size;
      EXPECT_EQ(err, "Corrupted table in file " + dir + "/" + file + "\n") << file << " cut to " << size;
    }
  }
}

// A size the format cannot have (a file cut anywhere, an empty one) is
// reported once and the table treated as missing: the probe fails, the process
// goes on, and later probes of that table fail without a word.
TEST_F(TbRegistry, FileSizeOutsideTheFormatIsReportedOnceAndTreatedAsMissing) {
  const std::string kpk = read_file(syzygy_dir() + "/KPvK.rtbw");
  const std::string krk = read_file(syzygy_dir() + "/KRvK.rtbw");
  ASSERT_GT(kpk.size(), 1000u);
  std::size_t half = kpk.size() / 2;
  if (half % 64 == 16) ++half;
  struct Case { const char* file; std::string bytes; const char* fen; bool dtz; } cases[] = {
      {"KPvK.rtbw", kpk.substr(0, 1000), "8/8/8/8/8/2k5/P7/K7 w - - 0 1", false},  // 1000 mod 64 = 40
      {"KPvK.rtbw", kpk.substr(0, half), "8/8/8/8/8/2k5/P7/K7 w - - 0 1", false},  // cut in half
      {"KRvK.rtbz", "", KRvKWin, true},                                          // empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.bytes.size()) + " bytes");
    std::string dir = scratch_dir("bad-size");
    if (c.dtz) write_file(dir + "/KRvK.rtbw", krk);
    write_file(dir + "/" + c.file, c.bytes);
    init_tablebases(dir);
    for (int round = 0; round < 2; ++round) {
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(probe(c.fen, nullptr, c.dtz), FAIL);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(err, round == 0 ? "Corrupt tablebase file " + dir + "/" + c.file + "\n" : "");
    }
    // The WDL table of the same material still answers.
    if (c.dtz) {
      EXPECT_EQ(probe(c.fen), OK);
    }
  }
}

// Flipped bytes anywhere in a table must never crash a probe or make it read
// outside the file: a probe either answers or fails.
TEST_F(TbRegistry, FlippedBytesNeverCrashAProbe) {
  const auto list = expected_probes();
  struct Target {
    const char* code;
    std::vector<std::string> fens;
  };
  std::vector<Target> targets = {{"KRvK", {}}, {"KPvK", {}}, {"KPvKP", {}}, {"KBNvK", {}}, {"KRvKR", {}}};
  for (Target& t : targets) {
    TBTable<WDL> e;
    init_from_code(e, t.code);
    for (const auto& c : list)
      if (material_key_of(c.fen) == e.key || material_key_of(c.fen) == e.key2) t.fens.push_back(c.fen);
    t.fens.push_back(KRvKWin);
  }

#ifdef VELMORA_SANITIZED
  const int rounds = 12;
#else
  const int rounds = 24;
#endif
  std::mt19937 rng(20261222);
  int failures = 0, answers = 0;
  for (int round = 0; round < rounds; ++round)
    for (const Target& t : targets) {
      std::string dir = scratch_dir(std::string("flipped-") + t.code);
      for (const char* ext : {".rtbw", ".rtbz"}) {
        std::string bytes = read_file(syzygy_dir() + "/" + t.code + ext);
        // Flip a few bytes of the header (after the magic) and a few anywhere.
        std::uniform_int_distribution<std::size_t> head(4, std::min<std::size_t>(bytes.size() - 1, 200));
        std::uniform_int_distribution<std::size_t> any(4, bytes.size() - 1);
        std::uniform_int_distribution<int> bit(1, 255);
        for (int i = 0; i < 1 + round % 3; ++i) bytes[head(rng)] ^= char(bit(rng));
        for (int i = 0; i < 4; ++i) bytes[any(rng)] ^= char(bit(rng));
        write_file(dir + "/" + t.code + ext, bytes);
      }
      init_tablebases(dir);
      ::testing::internal::CaptureStderr();
      for (const std::string& fen : t.fens)
        for (bool dtz : {false, true}) {
          int v = 0;
          ProbeState s = probe(fen, &v, dtz);
          if (s == FAIL)
            ++failures;
          else {
            ++answers;
            if (!dtz) {
              EXPECT_TRUE(v >= -2 && v <= 2) << v;
            }
          }
        }
      std::string err = ::testing::internal::GetCapturedStderr();
      // Each damaged file is reported at most once.
      for (const char* ext : {".rtbw", ".rtbz"}) {
        std::string line = "Corrupted table in file " + dir + "/" + t.code + ext + "\n";
        std::size_t first = err.find(line);
        if (first != std::string::npos) {
          EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
        }
      }
    }
  EXPECT_GT(failures + answers, 0);
}


// Damage that only a probe can meet (sparse-index entries naming blocks that
// do not exist): the table fails from then on, and it is reported once even
// when several threads meet it at the same time.
TEST_F(TbRegistry, DamageMetDuringProbesIsReportedOnce) {
  const std::string file = "KPvK.rtbw";
  std::string bytes = read_file(syzygy_dir() + "/" + file);
  {
    std::string dir = folder_with("sparse-good", {"KPvK.rtbw"});
    init_tablebases(dir);
    TBTable<WDL> e;
    init_from_code(e, "KPvK");
    ASSERT_NE(mapped(e, file), nullptr);
    for (auto& side : e.items)
      for (const PairsData& d : side)
        for (std::size_t k = 0; d.sparseIndex && k < d.sparseIndexSize; ++k) {
          std::size_t at = std::size_t(d.sparseIndex - e.baseAddress) + 6 * k;
          for (int b = 0; b < 4; ++b) bytes[at + b] = char(0xFF);
        }
  }
  std::string dir = scratch_dir("sparse-bad");
  write_file(dir + "/" + file, bytes);
  init_tablebases(dir);

  const char* const fens[] = {"8/8/8/8/8/2k5/P7/K7 w - - 0 1", "8/8/8/4k3/8/8/3P4/4K3 b - - 0 1",
                              "8/8/1k6/8/8/8/6P1/6K1 w - - 0 1", "4k3/8/8/8/8/8/4PK2/8 b - - 0 1"};
  std::atomic<int> answered{0};
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (const char* fen : fens)
          if (probe(fen) != FAIL) answered.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Corrupted table in file " + dir + "/" + file + "\n");
  EXPECT_EQ(answered.load(), 0);
}

}  // namespace
