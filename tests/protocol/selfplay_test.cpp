// Short games of the engine against itself at a fast clock, played as a GUI
// plays them: two engine processes, the clocks kept on this side from the time
// between "go" and "bestmove". No search may overrun its side's remaining time.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "frontend/notation.h"
#include "protocol/engine_process.h"

using velmora_test::EngineProcess;
using namespace Torvane;

namespace {

class SelfPlayTables : public ::testing::Environment {
 public:
  void SetUp() override {
    PSQT::init();
    Bitboards::init();
    Position::init();
  }
};
const auto* const selfPlayEnv = ::testing::AddGlobalTestEnvironment(new SelfPlayTables);

#ifdef VELMORA_SANITIZED
constexpr int Games = 1;
constexpr int MaxPlies = 40;
#else
constexpr int Games = 2;
constexpr int MaxPlies = 80;
#endif

constexpr long BaseMs = 2000, IncMs = 20;

std::vector<std::string> openings() {
  std::ifstream f(std::string(VELMORA_TEST_DATA) + "/openings.epd");
  std::vector<std::string> fens;
  std::string line;
  while (std::getline(f, line))
    if (!line.empty())
      fens.push_back(line);
  return fens;
}

struct Player {
  Player() {
    e.send("setoption name Use NNUE value false");
    e.send("ucinewgame");
    e.send("isready");
    ready = e.read_until("^readyok$", nullptr, 30000);
  }
  EngineProcess e;
  bool ready = false;
};

}  // namespace

TEST(SelfPlay, NoSearchOverrunsItsClock) {
  const std::vector<std::string> fens = openings();
  ASSERT_GE(fens.size(), std::size_t(Games)) << "openings missing from " << VELMORA_TEST_DATA;

  for (int game = 0; game < Games; ++game) {
    SCOPED_TRACE("game " + std::to_string(game));
    // Openings spread over the file.
    const std::string fen = fens[(game * 97) % fens.size()];
    Player players[2];
    ASSERT_TRUE(players[0].ready && players[1].ready);

    StateListPtr states(new std::deque<StateInfo>(1));
    Position pos;
    pos.set(fen, false, &states->back(), nullptr);

    long clock[ColorNB] = {BaseMs, BaseMs};
    std::string moves;
    long worstLeft = BaseMs;

    for (int ply = 0; ply < MaxPlies && MoveList<Legal>(pos).size() > 0; ++ply) {
      const Color us = pos.side_to_move();
      EngineProcess& e = players[(ply + game) % 2].e;  // swap sides between games

      e.send("position fen " + fen + (moves.empty() ? "" : " moves" + moves));
      std::ostringstream go;
      go << "go wtime " << clock[WHITE] << " btime " << clock[BLACK] << " winc " << IncMs
         << " binc " << IncMs;
      auto t = std::chrono::steady_clock::now();
      e.send(go.str());
      std::vector<std::string> lines;
      ASSERT_TRUE(e.read_until("^bestmove ", &lines, int(clock[us]) + 5000)) << e.transcript();
      long used = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - t)
                           .count());

      clock[us] -= used;
      worstLeft = std::min(worstLeft, clock[us]);
      ASSERT_GE(clock[us], 0) << "time forfeit at ply " << ply << " after " << used << " ms\n"
                              << go.str() << "\n" << e.transcript(10);
      clock[us] += IncMs;

      std::istringstream is(lines.back());
      std::string w, m;
      is >> w >> m;
      Move mv = UCI::to_move(pos, m);
      ASSERT_NE(mv, MoveNone) << "illegal move " << m << " in " << pos.fen();
      states->emplace_back();
      pos.do_move(mv, states->back());
      moves += " " + m;
    }
    RecordProperty("worst_remaining_ms_game_" + std::to_string(game), int(worstLeft));
  }
}
