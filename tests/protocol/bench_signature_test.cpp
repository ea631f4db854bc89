// The single-thread classical benchmark is a fingerprint of the search and the
// classical evaluation: any change to either moves this count. When a change is
// meant to alter the search, update the number here and in the README together.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "protocol/engine_process.h"

using velmora_test::EngineProcess;

namespace {

constexpr const char* BenchSignature = "847519";

#ifdef VELMORA_SANITIZED
constexpr int TimeoutMs = 240000;
#else
constexpr int TimeoutMs = 60000;
#endif

}  // namespace

TEST(BenchSignature, ClassicalSingleThreadDepth8) {
  EngineProcess e({"bench", "16", "1", "8", "default", "depth", "classical"});
  ASSERT_TRUE(e.started());
  e.read_all(TimeoutMs);
  ASSERT_EQ(e.wait_exit(TimeoutMs), 0);
  std::smatch m;
  const std::string& err = e.error_output();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("\nNodes searched  : ([0-9]+)\n"))) << err;
  EXPECT_EQ(m[1], BenchSignature);
}
