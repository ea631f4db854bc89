#pragma once

// Shared set-up of the tablebase tests: the board tables, the folder of the
// published tables and the expected probe results listed beside them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tablebase/tbprobe.h"
#include "test_board.h"

namespace Torvane::TbTest {

// The folder of the published tables: $VELMORA_SYZYGY, else the shared folder.
inline std::string syzygy_dir() {
  if (const char* env = std::getenv("VELMORA_SYZYGY"); env && *env) return env;
  return std::string(VELMORA_SHARED_DIR) + "/syzygy";
}

inline bool file_exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

inline bool have_syzygy() { return file_exists(syzygy_dir() + "/expected.epd"); }

#define REQUIRE_SYZYGY()                                                                   \
  do {                                                                                     \
    if (!::Torvane::TbTest::have_syzygy())                                                   \
      GTEST_SKIP() << "no tablebases: " << ::Torvane::TbTest::syzygy_dir()                   \
                   << "/expected.epd is missing (set VELMORA_SYZYGY to the tables' folder)"; \
  } while (0)

struct ExpectedProbe {
  std::string fen;
  int wdl;
  int dtz;
};

// Lines "FEN ;wdl w ;dtz d".
inline std::vector<ExpectedProbe> expected_probes() {
  std::vector<ExpectedProbe> list;
  std::ifstream in(syzygy_dir() + "/expected.epd");
  std::string line;
  while (std::getline(in, line)) {
    std::size_t a = line.find(";wdl "), b = line.find(";dtz ");
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string fen = line.substr(0, a);
    while (!fen.empty() && fen.back() == ' ') fen.pop_back();
    list.push_back({fen, std::stoi(line.substr(a + 5)), std::stoi(line.substr(b + 5))});
  }
  return list;
}

// Registers the tables of a directory list; returns the number found (-1: none looked for).
inline int init_tablebases(const std::string& paths) { return Tablebases::init(paths); }

// A scratch directory under the build tree, emptied first.
inline std::string scratch_dir(const std::string& name) {
  std::string dir = std::string(VELMORA_BINARY_DIR) + "/tb-scratch/" + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot create " << dir;
  return dir;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace Torvane::TbTest
