#include "games/openings.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "board/position.h"

namespace Torvane::Games {

namespace {

bool is_number(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit((unsigned char)c)) return false;
  return true;
}

}  // namespace

std::string opening_fen(const std::string& line) {
  std::string text = line.substr(0, line.find(';'));  // EPD operations start at the first ';' at the latest
  std::istringstream ss(text);
  std::vector<std::string> fields;
  std::string f;
  while (ss >> f) fields.push_back(f);
  if (fields.empty() || fields[0][0] == '#') return {};
  if (fields.size() < 4) return line;  // left for load_openings to reject
  std::string fen = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3];
  if (fields.size() >= 6 && is_number(fields[4]) && is_number(fields[5]))
    fen += " " + fields[4] + " " + fields[5];
  else
    fen += " 0 1";
  return fen;
}

bool load_openings(const std::string& path, std::vector<std::string>& fens, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the openings file " + path + ": " + std::strerror(errno);
    return false;
  }
  fens.clear();
  std::string line, reason;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string fen = opening_fen(line);
    if (fen.empty()) continue;
    // The board's check takes a FEN without its last fields, but an opening
    // line names at least the side to move, castling and en passant.
    reason.clear();
    std::istringstream fields(fen);
    int n = 0;
    for (std::string f; fields >> f;) ++n;
    if (n < 4 || !Position::validate_fen(fen, false, reason)) {
      error = path + ":" + std::to_string(number) + ": not a position" + (reason.empty() ? "" : ": " + reason);
      return false;
    }
    fens.push_back(fen);
  }
  if (in.bad()) {
    error = "cannot read the openings file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (fens.empty()) {
    error = "the openings file " + path + " holds no position";
    return false;
  }
  return true;
}

void shuffle_openings(std::vector<std::string>& fens, std::uint64_t seed) {
  // The C++ standard fixes mt19937_64's output to the bit but not the steps of
  // std::shuffle or the distributions, so the Fisher-Yates steps are our own.
  std::mt19937_64 rng(seed);
  for (std::size_t i = fens.size(); i > 1; --i) {
    const std::size_t j = std::size_t(rng() % i);
    std::swap(fens[i - 1], fens[j]);
  }
}

}  // namespace Torvane::Games
