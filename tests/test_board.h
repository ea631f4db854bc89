#pragma once

// What tests of every subsystem share: the board's start-up tables (built once
// per test program, before the first test), the start position, and a position
// that carries its own state records.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "frontend/notation.h"

namespace Torvane::Test {

class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PSQT::init();
    Bitboards::init();
    Position::init();
  }
};

inline ::testing::Environment* const boardEnvironment =
    ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

inline const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A position set from a FEN, with the state records it points to. play() goes
// on with moves in protocol notation; at the first one that is not legal it
// stops and clears ok.
struct Board {
  explicit Board(const std::string& fen, bool chess960 = false, Thread* owner = nullptr)
      : states(new std::deque<StateInfo>(1)) {
    pos.set(fen, chess960, &states->back(), owner);
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Board& play(const std::vector<std::string>& moves) {
    for (std::string text : moves) {
      const Move m = ok ? UCI::to_move(pos, text) : MoveNone;
      if (m == MoveNone) {
        ok = false;
        break;
      }
      states->emplace_back();
      pos.do_move(m, states->back());
    }
    return *this;
  }

  bool legal(std::string move) const { return ok && UCI::to_move(pos, move) != MoveNone; }
  std::size_t legal_moves() const { return MoveList<Legal>(pos).size(); }

  StateListPtr states;
  Position pos;
  bool ok = true;
};

}  // namespace Torvane::Test
