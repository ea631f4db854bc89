// Built from the board alone (see tests/CMakeLists.txt): the board's start-up,
// FEN reading, move making and leaf counting work with no layer above it linked
// in and no prefetch hooks installed. Exit status 0 when every count matches.

#include <cstdint>
#include <cstdio>

#include "board/bitbase.h"
#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"

using namespace Torvane;

int main() {
  PSQT::init();
  Bitboards::init();
  Position::init();
  Bitbases::init();

  const struct {
    const char* fen;
    bool chess960;
    int depth;
    std::uint64_t leaves;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 4, 197281},
      // Castling both ways, en passant, promotions and pins.
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, 3, 97862},
      {"nrkq1rbb/pp1ppppp/2p2n2/8/P5P1/5P1P/1PPPP2B/NRKQNR1B b FBfb g3 0 5", true, 3, 16249},
  };

  int failures = 0;
  for (const auto& c : cases) {
    StateInfo si;
    Position pos;
    pos.set(c.fen, c.chess960, &si, nullptr);
    const std::uint64_t n = perft(pos, c.depth);
    if (n != c.leaves) {
      std::printf("%s depth %d: %llu leaves, expected %llu\n", c.fen, c.depth, (unsigned long long)n,
                  (unsigned long long)c.leaves);
      ++failures;
    }
  }

  // A null move and back, with nothing installed to prefetch for it.
  StateInfo si, nullSt;
  Position pos;
  pos.set(cases[0].fen, false, &si, nullptr);
  pos.do_null_move(nullSt);
  pos.undo_null_move();
  if (pos.fen() != cases[0].fen) {
    std::printf("null move and back gave %s\n", pos.fen().c_str());
    ++failures;
  }

  std::printf("%s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
