// The build's check of a network file to embed (cmake/check_network.cmake, run
// for EVALFILE and for the network in nets/) against the engine's own loader:
// over a table of damaged copies of the default network, the build refuses
// exactly the files the engine refuses to load.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string text;
};

Outcome shell(const std::string& command) {
  Outcome r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.text.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// CMake wraps its messages at blanks: every run of blanks becomes one space.
std::string unwrapped(const std::string& text) {
  std::string s;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) s += c;
    else if (!s.empty() && s.back() != ' ') s += ' ';
  }
  return s;
}

fs::path default_network() {
  for (const auto& e : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "nets"))
    if (e.path().extension() == ".nnue") return e.path();
  return {};
}

// Overwrites bytes of a file in place (or appends past its end).
void patch(const fs::path& p, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_bytes(const fs::path& p, std::uint64_t offset, std::size_t n) {
  std::ifstream f(p, std::ios::binary);
  f.seekg(std::streamoff(offset));
  std::string s(n, '\0');
  f.read(s.data(), std::streamsize(n));
  return s;
}

TEST(NetworkCheck, BuildRefusesExactlyWhatTheEngineCannotLoad) {
  const fs::path original = default_network();
  if (original.empty()) GTEST_SKIP() << "no network in nets/";
  const fs::path dir = fs::path(VELMORA_BINARY_DIR) / ("network-check-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path net = dir / "copy.nnue";
  fs::copy_file(original, net, fs::copy_options::overwrite_existing);
  const std::uint64_t size = fs::file_size(net);
  const std::string header = read_bytes(net, 0, 12);
  const std::uint32_t description = std::uint8_t(header[8]) | std::uint8_t(header[9]) << 8 |
                                    std::uint8_t(header[10]) << 16 | std::uint32_t(std::uint8_t(header[11])) << 24;
  // Offsets of the block hashes; the stacks are the last 8 blocks of 17608 bytes.
  const std::uint64_t transformer = 12 + description;
  const std::uint64_t lastStack = size - 17608;

  struct Case {
    const char* what;
    std::uint64_t offset;  // where one byte is flipped; ~0 for none
    int sizeChange;        // -1 cut the last byte, +1 append one
    bool loads;
    const char* reason;    // part of the build's message
  };
  const Case cases[] = {
      {"the network as it is", ~0ull, 0, true, ""},
      {"a weight changed", size / 2, 0, true, ""},
      {"the version", 0, 0, false, "file version"},
      {"the architecture hash", 5, 0, false, "architecture hash"},
      {"the description length", 8, 0, false, "bytes where a network"},
      {"the transformer hash", transformer + 1, 0, false, "feature transformer hash"},
      {"the last stack's hash", lastStack + 2, 0, false, "layer stack 7 hash"},
      {"the last byte missing", ~0ull, -1, false, "bytes where a network"},
      {"a byte left over", ~0ull, +1, false, "bytes where a network"},
  };
  for (const Case& c : cases) {
    std::string saved;
    if (c.offset != ~0ull) {
      saved = read_bytes(net, c.offset, 1);
      patch(net, c.offset, std::string(1, char(saved[0] ^ 0x5A)));
    }
    if (c.sizeChange < 0) fs::resize_file(net, size - 1);
    if (c.sizeChange > 0) patch(net, size, "x");

    Outcome check = shell(std::string(VELMORA_CMAKE_COMMAND) + " -DNET=" + net.string() + " -P " +
                                VELMORA_SOURCE_DIR + "/cmake/check_network.cmake");
    check.text = unwrapped(check.text);
    const Outcome engine = shell(std::string(VELMORA_ENGINE) + " 'setoption name EvalFile value " + net.string() +
                                 "' 'go depth 1' quit");
    EXPECT_EQ(check.status == 0, c.loads) << c.what << "\n" << check.text;
    EXPECT_EQ(engine.status == 0, c.loads) << c.what << "\n" << engine.text;
    EXPECT_EQ(engine.text.find("NNUE evaluation using " + net.string()) != std::string::npos, c.loads) << c.what;
    if (!c.loads) {
      EXPECT_NE(check.text.find(net.string() + ": not a network the engine can load"), std::string::npos) << check.text;
      EXPECT_NE(check.text.find(c.reason), std::string::npos) << c.what << "\n" << check.text;
    }

    if (c.sizeChange) fs::resize_file(net, size);
    if (c.sizeChange < 0) patch(net, size - 1, read_bytes(original, size - 1, 1));
    if (!saved.empty()) patch(net, c.offset, saved);
  }
  Outcome missing = shell(std::string(VELMORA_CMAKE_COMMAND) + " -DNET=" + (dir / "none.nnue").string() +
                                " -P " + VELMORA_SOURCE_DIR + "/cmake/check_network.cmake");
  missing.text = unwrapped(missing.text);
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.text.find("none.nnue: not a network the engine can load: no such file"), std::string::npos)
      << missing.text;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
