// Probes from several threads at once, starting on unmapped tables, so that
// first-time mapping races between threads (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tablebase/tb_test_env.h"

using namespace Torvane;
using namespace Torvane::Tablebases;
using namespace Torvane::TbTest;

namespace {

TEST(TbThreads, FourThreadsProbeWhileTablesAreFirstMapped) {
  REQUIRE_SYZYGY();
  const auto list = expected_probes();
  ASSERT_FALSE(list.empty());

#ifdef VELMORA_SANITIZED
  const int rounds = 2;
#else
  const int rounds = 4;
#endif
  for (int round = 0; round < rounds; ++round) {
    init_tablebases(syzygy_dir());  // every table unmapped again

    std::atomic<int> waiting{4};
    std::atomic<int> mismatches{0}, probes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::vector<std::size_t> order(list.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(round * 4 + t)));

        // Start together, so that several threads ask for the same new table.
        waiting.fetch_sub(1);
        while (waiting.load()) std::this_thread::yield();

        for (std::size_t i : order) {
          StateInfo st;
          Position pos;
          pos.set(list[i].fen, false, &st, nullptr);
          ProbeState s1, s2;
          int wdl = probe_wdl(pos, &s1);
          int dtz = probe_dtz(pos, &s2);
          probes.fetch_add(1);
          if (s1 == FAIL || wdl != list[i].wdl || (s2 != FAIL && dtz != list[i].dtz)) mismatches.fetch_add(1);
        }
      });
    for (auto& th : threads) th.join();

    EXPECT_EQ(probes.load(), 4 * int(list.size()));
    EXPECT_EQ(mismatches.load(), 0) << "round " << round;
  }
  init_tablebases("");
}

}  // namespace
