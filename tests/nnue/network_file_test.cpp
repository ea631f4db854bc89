// The network file: what loads, what is rejected, the search for the file, the
// export and the check before a search.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_network.h"
#include "frontend/report.h"
#include "nnue/random_network.h"

// Checks the NNUE network loader and the commands around it against a randomly generated file
// whose every parameter is known. The fixture writes that file once; tests either feed its bytes,
// intact or damaged, straight to load_eval, or go through init, which also picks the file and
// records the name. Results are read back from global engine state: the transformer, the layer
// stacks, fileName, currentEvalFileName and useNNUE. Because that state outlives a test, the
// fixture resets it before each one. Export and verification are judged by their exact printed
// text and the bytes written.
extern "C" const std::uint64_t velmora_embedded_net_size;

namespace {

namespace fs = std::filesystem;
using namespace Torvane;
using namespace Torvane::Eval::NNUE;
using VelmoraTest::PlainNetwork;

// A file that cannot be opened gives an empty string, so comparing the result with real contents
// also catches a missing file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is closed when the function returns, so a loader that opens the path afterwards sees
// all the bytes.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Overwrites four existing bytes, lowest first, whatever the host's byte order: 0x7AF32F21 at
// offset 0 becomes 21 2F F3 7A. The string must already hold offset + 4 bytes.
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Holds one generated network for the whole suite, both as plain arrays and as file bytes. Tests
// share these, so one that needs a variation has to work on its own copy.
class NetworkFile : public ::testing::Test {
 protected:
  // Runs once because drawing and serializing about 47 MB for each test would be slow. The fixed
  // seed makes the contents repeatable, and the process id in the directory name keeps test
  // processes running at the same time out of each other's files.
  static void SetUpTestSuite() {
    net = std::make_unique<PlainNetwork>(PlainNetwork::random(1, PlainNetwork::Scale::Typical));
    bytes = std::make_unique<std::string>(net->serialize());
    dir = fs::path(VELMORA_BINARY_DIR) / ("nnue-file-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    good = dir / "good.nnue";
    write_file(good, *bytes);
  }
  static void TearDownTestSuite() {
    // With an error code, remove_all reports a failed cleanup there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
    net.reset();
    bytes.reset();
  }
  void SetUp() override {
    // Each test starts with nothing loaded.
    std::istringstream empty;
    // Loading from an empty stream fails, which zeroes the parameters and forgets the recorded
    // name. Without this, init could find the name of an earlier test still recorded and skip the
    // load that the next test relies on.
    load_eval("", empty);
    fileName.clear();
    Eval::useNNUE = false;
  }

  // Loads from memory and bypasses init, so a success here leaves currentEvalFileName as it was.
  static bool load_bytes(const std::string& b) {
    std::istringstream in(b);
    return load_eval("test.nnue", in);
  }

  static std::unique_ptr<PlainNetwork> net;
  static std::unique_ptr<std::string> bytes;
  static fs::path dir, good;
};

std::unique_ptr<PlainNetwork> NetworkFile::net;
std::unique_ptr<std::string> NetworkFile::bytes;
fs::path NetworkFile::dir, NetworkFile::good;

// Every feature's rows, read through the loader's row map, against the file's.
::testing::AssertionResult rows_as_in(const FeatureTransformer& ft, const PlainNetwork& n) {
  // weight_row fills this buffer, since the stored row may be in byte or 16-bit form. The comma in
  // the condition below makes the fill happen before the comparison.
  std::int16_t row[1024];
  for (std::uint32_t f = 0; f < 22528; ++f)
    if ((ft.weight_row(f, row), !std::equal(row, row + 1024, n.weights.begin() + f * 1024)) ||
        !std::equal(ft.psqt_row(f), ft.psqt_row(f) + 8, n.psqtWeights.begin() + f * 8))
      return ::testing::AssertionFailure() << "rows of feature " << f;
  return ::testing::AssertionSuccess();
}

TEST_F(NetworkFile, GeneratedFileLoadsIntoTheRightPlaces) {
  // The fixed part is 16 bytes of header words and transformer hash, 46860288 of transformer
  // parameters and 8 stacks of 17608 bytes each.
  ASSERT_EQ(bytes->size(), 47001168u + net->description.size());
  std::ifstream in(good, std::ios::binary);
  ASSERT_TRUE(load_eval("good.nnue", in));
  EXPECT_EQ(fileName, "good.nnue");
  EXPECT_EQ(netDescription, net->description);
  EXPECT_TRUE(Eval::currentEvalFileName.empty()) << "only init records a successful name";

  const FeatureTransformer& ft = *featureTransformer;
  EXPECT_TRUE(std::equal(net->biases.begin(), net->biases.end(), ft.biases));
  EXPECT_EQ(ft.distinctRows, 22528) << "random rows all differ";
  EXPECT_FALSE(ft.buckets_share_rows());
  ASSERT_TRUE(rows_as_in(ft, *net));
  for (int b = 0; b < LayerStacks; ++b) {
    const LayerStack& s = *network[b];
    const auto& p = net->stacks[std::size_t(b)];
    for (int o = 0; o < 8; ++o) {
      EXPECT_EQ(s.affine1.biases[o], p.b1[o]);
      for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(s.affine1.weights[s.affine1.weight_index(o, i)], p.w1[o][i]) << b << " " << o << " " << i;
    }
    // The interleaved order, spelled out for one weight: [o=3][i=21] sits in
    // block 2, after the 8 weights of outputs 0..2 of that block.
    EXPECT_EQ(s.affine1.weights[5 + 8 * 3 + 64 * 2], p.w1[3][21]);
    EXPECT_EQ(s.affine1.blockGroup, 4) << "first-layer weights within 4 are added four blocks at a time";
    for (int o = 0; o < 32; ++o) {
      EXPECT_EQ(s.affine2.biases[o], p.b2[o]);
      // All 32 stored inputs of each output are compared, although the reference evaluation uses
      // only the first 8.
      for (int i = 0; i < 32; ++i) ASSERT_EQ(s.affine2.weights[o * 32 + i], p.w2[o][i]);
    }
    EXPECT_EQ(s.affine3.biases[0], p.b3);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(s.affine3.weights[i], p.w3[i]);
  }
}

TEST_F(NetworkFile, ParameterBlocksAreAlignedAndReplacedOnEveryLoad) {
  ASSERT_TRUE(load_bytes(*bytes));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(featureTransformer.get()) % 4096, 0u);
  for (const auto& s : network) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.get()) % 64, 0u);
  const FeatureTransformer& ft = *featureTransformer;
  // Negating both pointers turns them into booleans; they differ only when exactly one of the two
  // forms is allocated.
  ASSERT_NE(!ft.wideRows, !ft.byteRows) << "one copy of the rows, in one form";
  const void* rows = ft.byteRows ? static_cast<const void*>(ft.byteRows.get()) : ft.wideRows.get();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ft.psqtRows.get()) % 4096, 0u);

  // A failed load re-creates the blocks zeroed: nothing of the old network stays.
  const std::size_t stack3 = 16 + net->description.size() + 46860288 + 3 * 17608;
  // The cut falls 100 bytes into stack 3: after its 4-byte hash, its 32 bytes of biases and 64
  // first-layer weights. Stack 7 held nonzero data from the load above, so a zero there shows that
  // the block was replaced.
  ASSERT_FALSE(load_bytes(bytes->substr(0, stack3 + 100)));
  ASSERT_TRUE(featureTransformer);
  EXPECT_EQ(network[7]->affine3.biases[0], 0) << "the last stack was never reached";

  // A transformer cut short, or never reached, is zeros, and still has a row
  // for the kernels.
  for (std::size_t size : {std::size_t(16) + net->description.size() + 2048 + 1000 * 2048, std::size_t(8)}) {
    SCOPED_TRACE(size);
    // The first size ends after 1000 complete weight rows, the second before the description
    // length. In both cases one zero row must remain, so rows already read may not survive a
    // failed load.
    ASSERT_FALSE(load_bytes(bytes->substr(0, size)));
    const FeatureTransformer& cut = *featureTransformer;
    EXPECT_EQ(cut.distinctRows, 1);
    ASSERT_TRUE(cut.byteRows && cut.psqtRows);
    EXPECT_EQ(std::count(cut.byteRows.get(), cut.byteRows.get() + 1024, 0), 1024);
    EXPECT_EQ(std::count(cut.biases, cut.biases + 1024, 0), 1024);
  }
}

TEST_F(NetworkFile, RowsRepeatedAcrossKingBucketsAreKeptOnceAndWrittenBackWhole) {
  PlainNetwork shared = PlainNetwork::random(9, PlainNetwork::Scale::Typical, "shared rows");
  // Buckets 1 to 31 take the rows of bucket 0 except for two features, which leaves 704 + 2 = 706
  // distinct row pairs.
  const int distinct = shared.share_bucket_rows(true);
  const std::string original = shared.serialize();
  ASSERT_TRUE(load_bytes(original));

  const FeatureTransformer& ft = *featureTransformer;
  EXPECT_EQ(ft.distinctRows, distinct);
  EXPECT_FALSE(ft.buckets_share_rows()) << "two features have rows of their own";
  for (std::uint32_t f = 0; f < 22528; ++f) ASSERT_LT(ft.rowOf[f], distinct) << f;
  ASSERT_TRUE(rows_as_in(ft, shared));
  // Feature 700 in the last bucket and in bucket 0 must map to the same stored row.
  EXPECT_EQ(ft.rowOf[704 * 31 + 700], ft.rowOf[700]);
  EXPECT_NE(ft.rowOf[PlainNetwork::SharedRowsOwnFeature], ft.rowOf[PlainNetwork::SharedRowsOwnFeature % 704]);
  // This feature differs from its bucket 0 counterpart by 1 in a single psqt weight, so rows may
  // be merged only when the transformer row and the psqt row both match.
  EXPECT_NE(ft.rowOf[PlainNetwork::SharedRowsOwnPsqtFeature], ft.rowOf[PlainNetwork::SharedRowsOwnPsqtFeature % 704])
      << "rows equal in the transformer but not in the bucket weights stay apart";

  std::ostringstream out;
  // Writing has to expand the shared rows through rowOf again, giving all 22528 features and not
  // just the 706 that are kept.
  ASSERT_TRUE(write_parameters(out));
  EXPECT_TRUE(out.str() == original) << "written back differently from the file";
}

TEST_F(NetworkFile, DamagedFilesAreRejected) {
  const std::size_t n = net->description.size();
  // Offsets of the transformer hash and of the first stack's hash. 46860288 is 1024 * 2 for the
  // biases, 22528 * 1024 * 2 for the weights and 22528 * 8 * 4 for the psqt weights.
  const std::size_t transformer = 12 + n, stacks = 16 + n + 46860288;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Each case damages a fresh copy of the good bytes, so the changes never add up.
  auto with = [&](const char* what, auto change) {
    std::string b = *bytes;
    change(b);
    cases.push_back({what, std::move(b)});
  };
  // All parameters are intact here; only a check that the stream ends after the last stack can
  // reject it.
  with("one byte more", [](std::string& b) { b.push_back('\0'); });
  with("one byte less", [](std::string& b) { b.pop_back(); });
  with("wrong version", [](std::string& b) { put_u32(b, 0, 0x7AF32F21u); });
  with("wrong network hash", [](std::string& b) { put_u32(b, 4, 0x1C102EEDu); });
  with("wrong transformer hash", [&](std::string& b) { put_u32(b, transformer, 0u); });
  with("wrong hash of stack 0", [&](std::string& b) { put_u32(b, stacks, 0x63336A55u); });
  // The hash of the last stack is reached only after everything before it has been read
  // successfully.
  with("wrong hash of stack 7", [&](std::string& b) { put_u32(b, stacks + 7 * 17608, 0u); });
  with("truncated in the transformer weights", [&](std::string& b) { b.resize(transformer + 1000000); });
  with("truncated in a stack", [&](std::string& b) { b.resize(stacks + 3 * 17608 + 100); });
  with("truncated header", [](std::string& b) { b.resize(10); });
  with("empty", [](std::string& b) { b.clear(); });
  with("description longer than the file", [](std::string& b) { put_u32(b, 8, 0xFFFFFFF0u); });
  // Exactly size - 12 bytes follow the length field, so this is the smallest length that runs past
  // the end.
  with("description one byte too long", [&](std::string& b) { put_u32(b, 8, std::uint32_t(b.size() - 12 + 1)); });
  // This length fits in the file, so the header itself reads well. The hash is then taken from the
  // first two biases, which lie within -40 and 80 and so cannot form 0x7F23 and 0x44B8.
  with("description eats the transformer hash", [&](std::string& b) { put_u32(b, 8, std::uint32_t(n + 4)); });

  for (const Case& c : cases) {
    EXPECT_FALSE(load_bytes(c.bytes)) << c.what;
    EXPECT_TRUE(Eval::currentEvalFileName.empty()) << c.what;
  }
  // The intact file still loads after all of them.
  EXPECT_TRUE(load_bytes(*bytes));
}

TEST_F(NetworkFile, EmptyDescriptionPutsTheTransformerHashAtOffset12) {
  // Works on a copy because the other tests compare against the shared network.
  PlainNetwork copy = *net;
  copy.description.clear();
  const std::string b = copy.serialize();
  ASSERT_EQ(b.size(), 47001168u);
  EXPECT_EQ(std::uint8_t(b[12]), 0xB8);  // 0x7F2344B8, little-endian
  EXPECT_EQ(std::uint8_t(b[15]), 0x7F);
  EXPECT_TRUE(load_bytes(b));
  EXPECT_EQ(netDescription, "");
}

TEST_F(NetworkFile, UnseekableStreamWithHugeDescriptionFailsQuietly) {
  // A stream that cannot seek: the description is read as far as the bytes go.
  struct NoSeek : std::stringbuf {
    using std::stringbuf::stringbuf;
    // tellg and relative seeks go through this function, so the reader cannot learn how many bytes
    // are left.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
      return pos_type(off_type(-1));
    }
  };
  std::string b = bytes->substr(0, 5000);
  put_u32(b, 8, 0xFFFFFFF0u);
  NoSeek buf(b);
  std::istream in(&buf);
  std::uint32_t hash = 0;
  std::string description;
  EXPECT_FALSE(read_header(in, &hash, &description));
  // Twelve of the 5000 bytes go to the header words, so at most 4988 can end up in the description
  // despite the claimed length of almost 4 GiB.
  EXPECT_LE(description.size(), b.size());
}

TEST_F(NetworkFile, ExportWritesTheLoadedFileBackByteForByte) {
  // Typical weights lie within 24 of zero and fit in a byte; Extreme ones span all 16 bits, so the
  // export is also tested on rows that bytes cannot hold.
  for (auto scale : {PlainNetwork::Scale::Typical, PlainNetwork::Scale::Extreme}) {
    const std::string original =
        scale == PlainNetwork::Scale::Typical ? *bytes : PlainNetwork::random(5, scale, "extreme").serialize();
    const fs::path in = dir / "in.nnue", out = dir / "out.nnue";
    write_file(in, original);
    init(true, in.string(), "");
    ASSERT_EQ(Eval::currentEvalFileName, in.string());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(UCI::export_net(out.string()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Network saved successfully to " + out.string() + "\n");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 47 MB, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_file(out) == original) << "export differs from the loaded file";
    // Forget the name so the next round loads again.
    std::istringstream empty;
    // Both rounds use the same path with different contents, so init would otherwise keep the
    // first network.
    load_eval("", empty);
  }
}

TEST_F(NetworkFile, ExportRefusesWhatDidNotLoad) {
  const fs::path out = dir / "never.nnue";

  // Nothing ever loaded.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UCI::export_net(out.string()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to export a net\n");

  // A failed load: the zeroed parameters are not exported.
  init(true, (dir / "missing.nnue").string(), "");
  // fileName holds the last name tried, even after a failure, so it does not show that a network
  // is loaded.
  EXPECT_EQ(fileName, (dir / "missing.nnue").string());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UCI::export_net(out.string()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to export a net\n");
  // Both refusals must come before the output file is created.
  EXPECT_FALSE(fs::exists(out));

  // Without a name, only the default network may be exported.
  init(true, good.string(), "");
  ASSERT_EQ(Eval::currentEvalFileName, good.string());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UCI::export_net(std::nullopt));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to export a net. A non-embedded net can only be saved if the filename is specified\n");

  // A file that cannot be created.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UCI::export_net((dir / "no-such-dir" / "x.nnue").string()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to export a net\n");
}

TEST_F(NetworkFile, DefaultNameIsFoundAndExportedWithoutAName) {
  const std::string name = DefaultEvalFile;
  EXPECT_EQ(name.rfind("velmora-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("velmora-").size() + 12 + std::string(".nnue").size());

  // Empty "EvalFile" means the default name; here it is found in the program's
  // directory (unless the build embedded a real network, which wins).
  const fs::path binDir = dir / "bin";
  fs::create_directories(binDir);
  write_file(binDir / name, *bytes);
  init(true, "", binDir.string() + "/");
  // The recorded name is the bare default name, without the directory in which the file was found.
  EXPECT_EQ(Eval::currentEvalFileName, name);
  EXPECT_TRUE(Eval::useNNUE);

  // With the default network loaded, "export_net" without a name writes the
  // default file into the current directory.
  const fs::path cwd = fs::current_path();
  const fs::path outDir = dir / "out";
  fs::create_directories(outDir);
  // The current directory belongs to the whole process. It is restored before any check, and no
  // fatal assertion stands in between that could return early and leave it changed.
  fs::current_path(outDir);
  testing::internal::CaptureStdout();
  const bool saved = UCI::export_net(std::nullopt);
  const std::string said = testing::internal::GetCapturedStdout();
  fs::current_path(cwd);
  EXPECT_TRUE(saved);
  EXPECT_EQ(said, "Network saved successfully to " + name + "\n");
  // An embedded real network takes precedence over the file in bin, so the exported bytes match
  // the generated ones only when the build holds just the placeholder.
  if (velmora_embedded_net_size <= 1) {
    EXPECT_TRUE(read_file(outDir / name) == *bytes);
  }
}

TEST_F(NetworkFile, EmbeddedPlaceholderNeverLoads) {
  if (velmora_embedded_net_size > 1) GTEST_SKIP() << "this build embeds a real network";
  init(true, "", (dir / "nowhere").string() + "/");
  EXPECT_TRUE(Eval::currentEvalFileName.empty());
  EXPECT_EQ(fileName, DefaultEvalFile) << "the last attempt was the program's directory";
}

TEST_F(NetworkFile, InitLoadsOnlyWhenTheNameChanges) {
  const fs::path copy = dir / "copy.nnue";
  write_file(copy, *bytes);
  init(true, copy.string(), "");
  ASSERT_EQ(Eval::currentEvalFileName, copy.string());
  const FeatureTransformer* loaded = featureTransformer.get();

  // The same name again: no reload, even though the file is gone by now.
  fs::remove(copy);
  init(true, copy.string(), "");
  // A new block could land at the old address, so the name is checked as well: with the file
  // removed, a reload would fail and clear it.
  EXPECT_EQ(featureTransformer.get(), loaded);
  EXPECT_EQ(Eval::currentEvalFileName, copy.string());

  // "Use NNUE" off: nothing loads or unloads, the switch goes off.
  init(false, (dir / "missing.nnue").string(), "");
  EXPECT_FALSE(Eval::useNNUE);
  EXPECT_EQ(Eval::currentEvalFileName, copy.string());

  // A failed name, then back to a good one: it loads again.
  init(true, (dir / "missing.nnue").string(), "");
  EXPECT_TRUE(Eval::currentEvalFileName.empty());
  init(true, good.string(), "");
  EXPECT_EQ(Eval::currentEvalFileName, good.string());
}

TEST_F(NetworkFile, VerifyReportsTheEvaluatorInUse) {
  // Off: the classical line, even though nothing was ever loaded.
  init(false, "", "");
  testing::internal::CaptureStdout();
  UCI::verify_network("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string classical evaluation enabled\n");

  init(true, good.string(), "");
  testing::internal::CaptureStdout();
  UCI::verify_network(good.string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string NNUE evaluation using " + good.string() + " enabled\n");
}

TEST_F(NetworkFile, VerifyEndsTheProcessWhenTheNetworkIsMissing) {
  // The "fast" style forks this process as it is, so the child writes where the
  // parent reads.
  const fs::path captured = dir / "verify-output.txt";
  const std::string missing = (dir / "missing.nnue").string();
  // The statement runs in the child, so the failed init leaves this process untouched. EXPECT_EXIT
  // matches only stderr, so stdout is sent to a file instead. Exit code 3 keeps a failed
  // redirection apart from the expected exit code 1.
  EXPECT_EXIT(
      {
        init(true, missing, "");
        if (!std::freopen(captured.c_str(), "w", stdout)) std::_Exit(3);
        UCI::verify_network(missing);
      },
      testing::ExitedWithCode(1), "");

  const std::string p = "info string ERROR: ";
  const std::string expected =
      p + "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the engine must be available.\n" +
      p + "The option is set to true, but the network file " + missing + " was not loaded successfully.\n" +
      p + "The UCI option EvalFile might need to specify the full path, including the directory name, to the network file.\n" +
      p + "The default net is built into the engine: leave the UCI option EvalFile at its default, " +
      DefaultEvalFile + "; its file is nets/" + DefaultEvalFile + " in the engine's source tree.\n" +
      p + "The engine will be terminated now.\n";
  // The child has ended by now and its normal exit has flushed stdout, so the file is complete.
  EXPECT_EQ(read_file(captured), expected);
}

}  // namespace
