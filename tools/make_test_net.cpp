// Writes a network file with random parameters in the engine's file layout, for
// tests, benchmarks and for trying the embedding before a trained network exists.
//
//   make_test_net OUTPUT [--seed N] [--extreme] [--description TEXT]
//
// The default network of a build is nets/velmora-<first 12 hex digits of the
// file's SHA-256>.nnue; see nets/README.md.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "../tests/nnue/random_network.h"

int main(int argc, char* argv[]) {
  std::string output, description = "random test network";
  std::uint64_t seed = 1;
  bool extreme = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--description" && i + 1 < argc)
      description = argv[++i];
    else if (arg == "--extreme")
      extreme = true;
    else if (!arg.empty() && arg[0] != '-' && output.empty())
      output = arg;
    else {
      std::cerr << "Unknown argument: " << arg << "\n";
      output.clear();
      break;
    }
  }
  if (output.empty()) {
    std::cerr << "usage: make_test_net OUTPUT [--seed N] [--extreme] [--description TEXT]\n";
    return 1;
  }

  using VelmoraTest::PlainNetwork;
  const PlainNetwork net = PlainNetwork::random(
      seed, extreme ? PlainNetwork::Scale::Extreme : PlainNetwork::Scale::Typical, description);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  net.write(out);
  out.close();
  if (!out) {
    std::cerr << "Cannot write " << output << "\n";
    return 1;
  }
  std::cout << "Wrote " << output << "\n";
  return 0;
}
