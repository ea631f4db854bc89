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

#include "protocol/engine_process.h"
#include "test_board.h"

using velmora_test::EngineProcess;
using namespace Torvane;

namespace {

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
#ifdef VELMORA_SANITIZED
    // A sanitized engine reads the clock only every few tens of milliseconds
    // and runs beside the whole suite: it needs the margin a slow GUI link would.
    e.send("setoption name Move Overhead value 100");
#endif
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

namespace {

// The GUI side of a pondering engine: after each "bestmove ... ponder p" it is
// sent the position with both moves and "go ponder"; when the opponent then plays
// p it gets "ponderhit", otherwise "stop" (that search's move is discarded) and a
// fresh "go". Its clock runs from "ponderhit" or "go" to "bestmove".
struct PonderingPlayer {
  explicit PonderingPlayer(bool chess960) {
    e.send("setoption name Use NNUE value false");
    e.send("setoption name Ponder value true");
    e.send(std::string("setoption name UCI_Chess960 value ") + (chess960 ? "true" : "false"));
    e.send("ucinewgame");
    e.send("isready");
    ready = e.read_until("^readyok$", nullptr, 30000);
  }
  EngineProcess e;
  bool ready = false;
  std::string ponderMove;  // non-empty while a ponder search runs
};

std::string go_clocks(const long clock[ColorNB]) {
  std::ostringstream go;
  go << "wtime " << clock[WHITE] << " btime " << clock[BLACK] << " winc " << IncMs << " binc "
     << IncMs;
  return go.str();
}

std::vector<std::string> chess960_starts() {
  // Positions that still have castling rights, so that castling moves get played.
  std::ifstream f(std::string(VELMORA_TEST_DATA) + "/chess960.epd");
  std::vector<std::string> fens;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line.substr(0, line.find(';')));
    std::string board, stm, castling, ep, rule50, moveNo;
    if ((is >> board >> stm >> castling >> ep >> rule50 >> moveNo) && castling != "-")
      fens.push_back(board + " " + stm + " " + castling + " " + ep + " " + rule50 + " " + moveNo);
  }
  return fens;
}

}  // namespace

TEST(SelfPlay, PonderingGamesKeepTheClockAndPlayLegalMoves) {
#ifdef VELMORA_SANITIZED
  constexpr int PonderPlies = 30;
#else
  constexpr int PonderPlies = 70;
#endif
  const std::vector<std::string> standard = openings(), c960 = chess960_starts();
  ASSERT_FALSE(standard.empty());
  ASSERT_FALSE(c960.empty()) << "no Chess960 position with castling rights";

  const struct {
    std::string fen;
    bool chess960;
  } games[] = {{standard[standard.size() / 3], false}, {c960[c960.size() / 2], true}};

  for (const auto& g : games) {
    SCOPED_TRACE(g.fen);
    PonderingPlayer players[2] = {PonderingPlayer(g.chess960), PonderingPlayer(g.chess960)};
    ASSERT_TRUE(players[0].ready && players[1].ready);

    StateListPtr states(new std::deque<StateInfo>(1));
    Position pos;
    pos.set(g.fen, g.chess960, &states->back(), nullptr);

    long clock[ColorNB] = {BaseMs, BaseMs};
    std::string moves, lastMove;
    int hits = 0;

    for (int ply = 0; ply < PonderPlies && MoveList<Legal>(pos).size() > 0; ++ply) {
      const Color us = pos.side_to_move();
      PonderingPlayer& p = players[ply % 2];
      const std::string position = "position fen " + g.fen + (moves.empty() ? "" : " moves" + moves);

      auto t = std::chrono::steady_clock::now();
      if (!p.ponderMove.empty() && p.ponderMove == lastMove) {
        p.e.send("ponderhit");
        ++hits;
      } else {
        if (!p.ponderMove.empty()) {
          p.e.send("stop");
          ASSERT_TRUE(p.e.read_until("^bestmove ", nullptr, 5000))
              << "a stopped ponder search gave no move\n" << p.e.transcript(10);
        }
        p.e.send(position);
        t = std::chrono::steady_clock::now();
        p.e.send("go " + go_clocks(clock));
      }
      p.ponderMove.clear();

      std::vector<std::string> lines;
      ASSERT_TRUE(p.e.read_until("^bestmove ", &lines, int(clock[us]) + 5000)) << p.e.transcript();
      const long used = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t)
                                 .count());
      clock[us] -= used;
      ASSERT_GE(clock[us], 0) << "time forfeit at ply " << ply << " after " << used << " ms\n"
                              << p.e.transcript(10);
      clock[us] += IncMs;

      std::istringstream is(lines.back());
      std::string w, m, ponderWord, ponder;
      is >> w >> m >> ponderWord >> ponder;
      Move mv = UCI::to_move(pos, m);
      ASSERT_NE(mv, MoveNone) << "illegal move " << m << " in " << pos.fen();
      states->emplace_back();
      pos.do_move(mv, states->back());
      moves += " " + m;
      lastMove = m;

      if (ponderWord == "ponder") {
        ASSERT_NE(UCI::to_move(pos, ponder), MoveNone)
            << "illegal ponder move " << ponder << " in " << pos.fen();
        p.e.send(position + (moves.size() == m.size() + 1 ? " moves " : " ") + m + " " + ponder);
        p.e.send("go ponder " + go_clocks(clock));
        p.ponderMove = ponder;
      }
    }
    // A search still pondering at the end of the game ends on "stop".
    for (auto& p : players)
      if (!p.ponderMove.empty()) {
        p.e.send("stop");
        EXPECT_TRUE(p.e.read_until("^bestmove ", nullptr, 5000)) << p.e.transcript(10);
      }
    RecordProperty(std::string("ponderhits_") + (g.chess960 ? "chess960" : "standard"), hits);
  }
}
