#pragma once

// Reader for the perft suites: "FEN ;D1 n ;D2 n ...".

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Torvane::Test {

struct PerftCase {
  std::string fen;
  std::vector<std::pair<int, std::uint64_t>> counts;  // (depth, leaves)
};

inline std::vector<PerftCase> read_perft_suite(const std::string& path) {
  std::vector<PerftCase> cases;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream ss(line);
    PerftCase pc;
    std::getline(ss, pc.fen, ';');
    while (!pc.fen.empty() && pc.fen.back() == ' ') pc.fen.pop_back();
    std::string field;
    while (std::getline(ss, field, ';')) {
      std::istringstream fs(field);
      std::string d;
      std::uint64_t n;
      if (fs >> d >> n && d.size() > 1 && d[0] == 'D') pc.counts.emplace_back(std::stoi(d.substr(1)), n);
    }
    cases.push_back(pc);
  }
  return cases;
}

// The n largest leaf counts of a suite (ties included), for splitting the
// heaviest cases off into the slow test program.
inline std::vector<std::uint64_t> largest_counts(const std::vector<PerftCase>& cases, std::size_t n) {
  std::vector<std::uint64_t> all;
  for (const auto& pc : cases)
    for (const auto& dc : pc.counts) all.push_back(dc.second);
  std::sort(all.rbegin(), all.rend());
  all.resize(std::min(n, all.size()));
  return all;
}

}  // namespace Torvane::Test
