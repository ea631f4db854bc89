// The network as a GUI meets it: the built engine over pipes, with a generated
// network file beside the program, missing, or switched off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "nnue/random_network.h"
#include "protocol/engine_process.h"
#include "test_board.h"

extern "C" const std::uint64_t velmora_embedded_net_size;

namespace {

namespace fs = std::filesystem;
using velmora_test::EngineProcess;
using VelmoraTest::PlainNetwork;

std::string file_contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class EngineNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::path(VELMORA_BINARY_DIR) / ("nnue-engine-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The engine copied next to a network with the default name: it finds the
    // network in its own directory, as an installed engine would.
    engine = dir / "velmora";
    fs::copy_file(VELMORA_ENGINE, engine, fs::copy_options::overwrite_existing);
    netFile = dir / Torvane::Eval::NNUE::DefaultEvalFile;
    std::ofstream out(netFile, std::ios::binary);
    netBytes = PlainNetwork::random(17, PlainNetwork::Scale::Typical).serialize();
    out.write(netBytes.data(), std::streamsize(netBytes.size()));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static fs::path dir, engine, netFile;
  static std::string netBytes;
};

fs::path EngineNetwork::dir, EngineNetwork::engine, EngineNetwork::netFile;
std::string EngineNetwork::netBytes;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> error_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> errors;
  for (const auto& l : lines)
    if (l.rfind("info string ERROR: ", 0) == 0) errors.push_back(l);
  return errors;
}

// A file named in EvalFile that is not there ends the search, whether or not a
// default network is built in (that one is for the default name only).
TEST_F(EngineNetwork, MissingNetworkEndsTheSearchWithFiveLinesAndStatusOne) {
  const std::string missing = (dir / "no-such.nnue").string();
  EngineProcess e;  // the engine in the build tree: no network beside it
  ASSERT_TRUE(e.started());
  e.send("setoption name EvalFile value " + missing);
  e.send("go depth 3");
  const std::vector<std::string> lines = e.read_all();
  EXPECT_EQ(e.wait_exit(), 1);
  const auto errors = error_lines(lines);
  ASSERT_EQ(errors.size(), 5u) << e.transcript();
  EXPECT_EQ(errors[1], "info string ERROR: The option is set to true, but the network file " + missing +
                           " was not loaded successfully.");
  EXPECT_EQ(errors[4], "info string ERROR: The engine will be terminated now.");
  for (const auto& l : lines) EXPECT_EQ(l.rfind("bestmove", 0), std::string::npos) << l;
}

// What a new user gets: the engine from the build tree, default options, a
// search to depth 12 and a move on a 10 s + 0.1 s clock, on the built-in network.
TEST_F(EngineNetwork, DefaultOptionsPlayOnTheEmbeddedNetwork) {
  if (velmora_embedded_net_size <= 1) GTEST_SKIP() << "this build embeds no network";
  EngineProcess e;
  ASSERT_TRUE(e.started());
  e.send("position startpos moves e2e4 c7c5 g1f3");
  e.send("go depth 12");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^bestmove ", &lines, 60000)) << e.transcript();
  const std::string enabled =
      std::string("info string NNUE evaluation using ") + Torvane::Eval::NNUE::DefaultEvalFile + " enabled";
  EXPECT_NE(std::find(lines.begin(), lines.end(), enabled), lines.end()) << e.transcript();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("info depth 12 ", 0) == 0; }),
            lines.end())
      << e.transcript();
  e.send("go wtime 10000 btime 10000 winc 100 binc 100");
  lines.clear();
  ASSERT_TRUE(e.read_until("^bestmove [a-h][1-8][a-h][1-8]", &lines, 5000)) << e.transcript();
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST_F(EngineNetwork, ClassicalEvaluationNeedsNoNetwork) {
  EngineProcess e;
  ASSERT_TRUE(e.started());
  e.send("setoption name Use NNUE value false");
  e.send("go depth 2");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^bestmove ", &lines)) << e.transcript();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info string classical evaluation enabled"), lines.end())
      << e.transcript();
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST_F(EngineNetwork, DefaultNetworkBesideTheProgramSearchesAndExportsIdentically) {
  EngineProcess e({}, engine.string());
  ASSERT_TRUE(e.started());
  e.send("setoption name EvalFile value");  // empty: the default name
  e.send("go depth 4");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^bestmove ", &lines)) << e.transcript();
  const std::string enabled =
      std::string("info string NNUE evaluation using ") + Torvane::Eval::NNUE::DefaultEvalFile + " enabled";
  EXPECT_NE(std::find(lines.begin(), lines.end(), enabled), lines.end()) << e.transcript();

  const fs::path out = dir / "exported.nnue";
  e.send("export_net " + out.string());
  ASSERT_TRUE(e.read_until("^Network saved successfully to " + out.string() + "$")) << e.transcript();
  if (velmora_embedded_net_size <= 1) {
    EXPECT_TRUE(file_contents(out) == file_contents(netFile)) << "export differs from the loaded file";
  }

  // A failed load leaves nothing to export.
  e.send("setoption name EvalFile value " + (dir / "no-such.nnue").string());
  e.send("export_net " + (dir / "nothing.nnue").string());
  ASSERT_TRUE(e.read_until("^Failed to export a net$")) << e.transcript();
  EXPECT_FALSE(fs::exists(dir / "nothing.nnue"));
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

// The embedded bytes are read a window at a time and their pages given back to
// the kernel once read; only the transformer's one copy of its rows stays. The
// network exports as the file the build embedded, byte for byte, and loads
// again (from pages the kernel reads back in) to the same search and file.
TEST_F(EngineNetwork, EmbeddedNetworkLoadsAgainAndExportsIdentically) {
  if (velmora_embedded_net_size <= 1) GTEST_SKIP() << "this build embeds no network";
  const std::string embedded =
      file_contents(fs::path(VELMORA_SOURCE_DIR) / "nets" / Torvane::Eval::NNUE::DefaultEvalFile);
  ASSERT_EQ(embedded.size(), velmora_embedded_net_size);
  EngineProcess e;
  ASSERT_TRUE(e.started());
  auto search = [&e]() {
    e.send("ucinewgame");
    e.send("position startpos moves e2e4 c7c5 g1f3");
    e.send("go depth 9");
    std::vector<std::string> lines;
    EXPECT_TRUE(e.read_until("^bestmove ", &lines, 60000)) << e.transcript();
    std::string last;
    for (const auto& l : lines)
      if (l.rfind("info depth 9 ", 0) == 0) last = l.substr(0, l.find(" nps ")) + l.substr(l.find(" pv "));
    return last + " / " + lines.back();
  };
  const std::string first = search();
  for (const char* name : {"first.nnue", "again.nnue"}) {
    const fs::path out = dir / name;
    e.send("export_net " + out.string());
    ASSERT_TRUE(e.read_until("^Network saved successfully to ")) << e.transcript();
    EXPECT_TRUE(file_contents(out) == embedded) << name << " differs from the embedded file";
    // Another network, then the embedded one again.
    e.send("setoption name EvalFile value " + netFile.string());
    e.send("go depth 1");
    ASSERT_TRUE(e.read_until("^bestmove ")) << e.transcript();
    e.send(std::string("setoption name EvalFile value ") + Torvane::Eval::NNUE::DefaultEvalFile);
    EXPECT_EQ(search(), first);
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST_F(EngineNetwork, EvalCommandShowsTheNetworkBoardTableAndLines) {
  const std::string fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 3 3";
  EngineProcess e({}, engine.string());
  ASSERT_TRUE(e.started());
  // By its path: under the default name an embedded network would come first.
  e.send("setoption name EvalFile value " + netFile.string());
  e.send("position fen " + fen);
  e.send("eval");
  std::vector<std::string> lines;
  ASSERT_TRUE(e.read_until("^Final evaluation", &lines)) << e.transcript();

  // The same network and position in this process give the expected text.
  std::istringstream in(netBytes);
  ASSERT_TRUE(Torvane::Eval::NNUE::load_eval("engine-test.nnue", in));
  Torvane::Eval::useNNUE = true;
  Torvane::StateInfo st;
  Torvane::Position pos;
  pos.set(fen, false, &st, nullptr);
  const std::vector<std::string> expected = split_lines(Torvane::Eval::NNUE::trace(pos));
  const Torvane::Value nnue = -Torvane::Eval::NNUE::evaluate(pos, false);  // Black to move: White's view
  Torvane::Eval::useNNUE = false;

  auto first = std::find(lines.begin(), lines.end(), expected.front());
  ASSERT_NE(first, lines.end()) << e.transcript();
  ASSERT_GE(std::size_t(lines.end() - first), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first[std::ptrdiff_t(i)], expected[i]) << "line " << i;

  char buf[64];
  std::snprintf(buf, sizeof buf, "NNUE evaluation        %+.2f (white side)", double(nnue) / 208.0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(buf)), lines.end()) << e.transcript();
  const std::string& final = lines.back();
  const std::string suffix = " (white side) [with scaled NNUE, hybrid, ...]";
  ASSERT_GE(final.size(), suffix.size());
  EXPECT_EQ(final.substr(final.size() - suffix.size()), suffix);

  // Network off: none of it.
  e.send("setoption name Use NNUE value false");
  e.send("eval");
  lines.clear();
  ASSERT_TRUE(e.read_until("^Final evaluation", &lines)) << e.transcript();
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("NNUE"), std::string::npos) << l;
  }
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}

}  // namespace
