/*
 * Writes a position into one string, from the board diagram down to the tablebase results. The
 * tablebases are asked only when there are few enough men and no castling rights, and on a second
 * Position rebuilt from the FEN.
 */
#include "frontend/board_text.h"

#include <iomanip>
#include <sstream>

#include "board/position.h"
#include "frontend/notation.h"
#include "tablebase/tbprobe.h"

namespace Torvane::UCI {

std::string board_text(const Position& pos) {
  std::ostringstream os;
  os << "\n +---+---+---+---+---+---+---+---+\n";

  // Rank 8 comes first, which puts White at the bottom; ranks count from 0, hence 1 + r.
  for (Rank r = Rank8; r >= Rank1; --r) {
    for (File f = FileA; f <= FileH; ++f) os << " | " << PieceToChar[pos.piece_on(make_square(f, r))];
    os << " | " << (1 + r) << "\n +---+---+---+---+---+---+---+---+\n";
  }

  // The fill must go back to a space, or a DTZ of 12 would print as 0012 further down.
  os << "   a   b   c   d   e   f   g   h\n"
     << "\nFen: " << pos.fen() << "\nKey: " << std::hex << std::uppercase << std::setfill('0') << std::setw(16)
     << pos.hash_key() << std::setfill(' ') << std::dec << std::nouppercase << "\nCheckers: ";

  for (Bitboard b = pos.checkers(); b;) os << square(pop_lsb(b)) << " ";

  // Probed on a fresh copy: the probes make and unmake moves, and the caller's
  // position is const.
  if (pos.count<ALL_PIECES>() <= Tablebases::MaxCardinality && !pos.can_castle(AnyCastling)) {
    // Declared before p, which receives its address, so that it outlives p.
    StateInfo st;
    Position p;
    p.set(pos.fen(), pos.is_chess960(), &st, pos.this_thread());
    Tablebases::ProbeState s1, s2;
    Tablebases::WDLScore wdl = Tablebases::probe_wdl(p, &s1);
    int dtz = Tablebases::probe_dtz(p, &s2);
    os << "\nTablebases WDL: " << std::setw(4) << Tablebases::wdl_word(wdl) << " ("
       << Tablebases::state_word(s1) << ")"
       << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << Tablebases::state_word(s2) << ")";
  }

  return os.str();
}

}  // namespace Torvane::UCI
