#pragma once

// "genfens": opening positions for a data-generation run, as a distributed
// testing client asks for them on the command line:
//
//   genfens N seed S book <None|FILE> [plies A-B] [depth D] [margin CP]
//
// prints N lines "info string genfens <FEN>". Each opening is a line of the
// book (or the start position for "None") followed by a random number of random
// legal plies in A..B (8-9 from the start position, 2-4 from a book line). A
// position with no legal move, or whose search to depth D (6) scores beyond CP
// centipawns (400) for either side, is drawn again. The same request gives the
// same openings (with one search thread, the default). The evaluation in use
// is named first, as before any search. Faults are reported as
// "info string ERROR: genfens: ..." and end the command.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Torvane {

struct GenfensRequest {
  std::int64_t count = 0;
  std::uint64_t seed = 0;
  std::string book;  // empty: the start position ("None")
  int minPlies = -1, maxPlies = -1;  // -1: the default for the kind of opening
  int depth = 6;
  int margin = 400;  // centipawns, as velmora-datagen drops its openings
};

// Reads the words after "genfens". False with a reason on anything it cannot use.
bool parse_genfens(std::istream& is, GenfensRequest& request, std::string& error);

// An EPD or FEN file of opening positions: the first four fields of a line are
// the position, the rest (move counters or EPD operations) is ignored. Blank
// lines and lines starting with '#' are not positions. Only the offsets of the
// lines are kept, so a book of millions of lines costs a few megabytes; a line
// is read and checked when it is drawn.
class OpeningBook {
 public:
  // False with "cannot read the book FILE: reason" when the file cannot be read
  // (or is not a regular file: a FIFO would block), or holds no line.
  bool open(const std::string& path, std::string& error);

  std::size_t size() const { return lines.size(); }

  // Position i as a FEN with counters "0 1", or false with "FILE:LINE: not a
  // position: reason".
  bool position(std::size_t i, bool chess960, std::string& fen, std::string& error) const;

 private:
  struct Line {
    std::uint64_t offset;
    std::uint32_t number;
  };
  std::string path;
  std::vector<Line> lines;
};

namespace UCI {

// The "genfens" command (args: the words after it).
void genfens(std::istream& args);

}  // namespace UCI
}  // namespace Torvane
