// The network's part of the "eval" command: a board of what each piece is worth
// to the network, and the output of every layer stack for the position.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "board/position.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_kernels.h"
#include "eval/nnue/nnue_network.h"

namespace Torvane::Eval::NNUE {

namespace {

constexpr int BoardLines = 25;
constexpr int BoardColumns = 65;

char sign_of(std::int64_t v) { return v < 0 ? '-' : v > 0 ? '+' : ' '; }

// The board picture: each square owns a 9 x 4 cell whose borders it shares
// with its neighbours.
void write_square(char (&board)[BoardLines][BoardColumns + 1], File f, Rank r, Piece pc,
                  const std::string& value) {
  const int x = 8 * int(f), y = 3 * (7 - int(r));
  for (int i = 1; i < 8; ++i)
    board[y][x + i] = board[y + 3][x + i] = '-';
  board[y][x] = board[y][x + 8] = board[y + 3][x] = board[y + 3][x + 8] = '+';
  board[y + 1][x] = board[y + 1][x + 8] = board[y + 2][x] = board[y + 2][x + 8] = '|';
  board[y + 1][x + 4] = PieceToChar[pc];
  for (std::size_t i = 0; i < value.size() && i < 5; ++i)
    board[y + 2][x + 2 + int(i)] = value[i];
}

Value white_pov(const Position& pos, Value v) { return pos.side_to_move() == WHITE ? v : -v; }

// Forgets the current state's sums, so the next evaluation refreshes them.
void invalidate(const Position& pos) {
  pos.state()->accumulator.computed[WHITE] = false;
  pos.state()->accumulator.computed[BLACK] = false;
}

}  // namespace

std::string format_cp_compact(Value v) {
  // Values from 1000 pawns up (only odd networks produce them) show as 999.
  std::int64_t cp = std::llabs(std::int64_t(v) * 100 / PawnValueEg);
  if (cp > 99999)
    cp = 99999;
  std::string s(1, sign_of(v));
  if (cp >= 10000) {
    s += char('0' + cp / 10000);
    s += char('0' + cp % 10000 / 1000);
    s += char('0' + cp % 1000 / 100);
    s += ' ';
  } else if (cp >= 1000) {
    s += char('0' + cp / 1000);
    s += char('0' + cp % 1000 / 100);
    s += '.';
    s += char('0' + cp % 100 / 10);
  } else {
    s += char('0' + cp / 100);
    s += '.';
    s += char('0' + cp % 100 / 10);
    s += char('0' + cp % 10);
  }
  return s;
}

std::string format_cp_aligned_dot(Value v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%c%6.2f", sign_of(v),
                std::abs(double(v)) / double(PawnValueEg));
  return buffer;
}

NnueEvalTrace trace_evaluate(const Position& pos) {
  NnueEvalTrace t{};
  alignas(64) std::uint8_t features[TransformedOutput];
  StackBuffer buffer;
  for (int b = 0; b < LayerStacks; ++b) {
    const std::int32_t psqt = featureTransformer->transform<ActiveKernels>(pos, features, b);
    const std::int32_t positional = network[b]->propagate<ActiveKernels>(features, buffer, featureTransformer->activeLanes);
    t.psqt[b] = Value(psqt / OutputScale);
    t.positional[b] = Value(positional / OutputScale);
  }
  t.correctBucket = bucket_of(pos);
  return t;
}

std::string trace(Position& pos) {
  char board[BoardLines][BoardColumns + 1];
  for (auto& line : board) {
    std::fill(line, line + BoardColumns, ' ');
    line[BoardColumns] = '\0';
  }

  // What each piece adds: the evaluation with it minus the evaluation without it,
  // both from White's point of view. The pieces are lifted off without a move
  // record, so no ancestor's sums may be used: the state is cut loose from its
  // predecessors while the board is altered.
  StateInfo* const previous = pos.state()->previous;
  pos.state()->previous = nullptr;
  invalidate(pos);
  const Value base = white_pov(pos, evaluate(pos, false));
  for (File f = FileA; f <= FileH; ++f)
    for (Rank r = Rank1; r <= Rank8; ++r) {
      const Square s = make_square(f, r);
      const Piece pc = pos.piece_on(s);
      std::string value;
      if (pc != NO_PIECE && type_of(pc) != KING) {
        pos.remove_piece(s);
        invalidate(pos);
        const Value without = white_pov(pos, evaluate(pos, false));
        pos.put_piece(pc, s);
        invalidate(pos);
        value = format_cp_compact(Value(std::int64_t(base) - without));
      }
      write_square(board, f, r, pc, value);
    }
  pos.state()->previous = previous;

  std::ostringstream ss;
  ss << " NNUE derived piece values:\n";
  for (const auto& line : board)
    ss << line << '\n';
  ss << '\n';

  const NnueEvalTrace t = trace_evaluate(pos);
  ss << " NNUE network contributions "
     << (pos.side_to_move() == WHITE ? "(White to move)" : "(Black to move)") << '\n'
     << "+------------+------------+------------+------------+\n"
     << "|   Bucket   |  Material  | Positional |   Total    |\n"
     << "|            |   (PSQT)   |  (Layers)  |            |\n"
     << "+------------+------------+------------+------------+\n";
  for (int b = 0; b < LayerStacks; ++b) {
    ss << "|  " << b << "        "
       << " |  " << format_cp_aligned_dot(t.psqt[b]) << "  "
       << " |  " << format_cp_aligned_dot(t.positional[b]) << "  "
       << " |  " << format_cp_aligned_dot(t.psqt[b] + t.positional[b]) << "  "
       << " |";
    if (b == t.correctBucket)
      ss << " <-- this bucket is used";
    ss << '\n';
  }
  ss << "+------------+------------+------------+------------+\n";
  return ss.str();
}

}  // namespace Torvane::Eval::NNUE
