#include "frontend/uci.h"

#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>

#include "board/movegen.h"
#include "frontend/misc.h"
#include "frontend/notation.h"
#include "frontend/ucioption.h"

namespace Torvane {
namespace UCI {

const char* StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

namespace {

Thread* main_thread() { return nullptr; }

}  // namespace

void setoption(std::istringstream& is) {
  std::string token, name, value;

  is >> token;  // "name"

  while (is >> token && token != "value")
    name += (name.empty() ? "" : " ") + token;

  while (is >> token)
    value += (value.empty() ? "" : " ") + token;

  if (Options.count(name))
    Options[name] = value;
  else
    sync_cout << "No such option: " << name << sync_endl;
}

void position(Position& pos, std::istringstream& is, StateListPtr& states) {
  std::string token, fen;

  is >> token;
  if (token == "startpos") {
    fen = StartFEN;
    is >> token;  // "moves"
  } else if (token == "fen") {
    while (is >> token && token != "moves")
      fen += token + " ";
  } else
    return;

  const bool chess960 = bool(Options["UCI_Chess960"]);

  // The text comes from outside: a FEN the board cannot hold safely changes nothing.
  std::string reason;
  if (!Position::validate_fen(fen, chess960, reason)) {
    sync_cout << "info string Invalid FEN: " << reason << sync_endl;
    return;
  }

  states = StateListPtr(new std::deque<StateInfo>(1));
  pos.set(fen, chess960, &states->back(), main_thread());

  Move m;
  while (is >> token && (m = UCI::to_move(pos, token)) != MoveNone) {
    states->emplace_back();
    pos.do_move(m, states->back());
  }
}

void go(Position& pos, std::istringstream& is, StateListPtr& states) {
  (void)states;
  std::string token;
  int perftDepth = 0;

  while (is >> token)
    if (token == "perft") {
      if (!(is >> perftDepth)) {
        perftDepth = 0;
        break;
      }
    }

  if (perftDepth) {
    std::uint64_t n = perft<true>(pos, perftDepth);
    sync_cout << "\nNodes searched: " << n << "\n" << sync_endl;
  }
}

void trace_eval(Position& pos) {
  (void)pos;
}

CommandLoop::CommandLoop() : states(new std::deque<StateInfo>(1)) {
  pos.set(StartFEN, false, &states->back(), main_thread());
}

void CommandLoop::rebind() {
  if (pos.this_thread() == main_thread())
    return;
  // Setting the position from its own FEN recomputes every field; restoring the
  // state record afterwards brings back the link to the earlier states.
  StateInfo* st = pos.state();
  StateInfo saved = *st;
  pos.set(pos.fen(), pos.is_chess960(), st, main_thread());
  *st = saved;
}

bool CommandLoop::execute(const std::string& cmd) {
  std::istringstream is(cmd);
  std::string token;
  is >> std::skipws >> token;

  if (token == "quit" || token == "stop")
    ;  // the search, once it exists, is told to stop here

  else if (token == "ponderhit")
    ;

  else if (token == "uci")
    sync_cout << "id name " << engine_info(true) << "\n" << Options << "\nuciok" << sync_endl;

  else if (token == "setoption") {
    setoption(is);
    rebind();
  }

  else if (token == "go") {
    rebind();
    UCI::go(pos, is, states);
  }

  else if (token == "position")
    UCI::position(pos, is, states);

  else if (token == "ucinewgame")
    ;

  else if (token == "isready")
    sync_cout << "readyok" << sync_endl;

  else if (token == "flip") {
    rebind();
    pos.flip();
  }

  else if (token == "d") {
    rebind();
    sync_cout << pos << sync_endl;
  }

  else if (token == "eval") {
    rebind();
    trace_eval(pos);
  }

  else if (token == "compiler")
    sync_cout << compiler_info() << sync_endl;

  else if (!token.empty() && token[0] != '#')
    sync_cout << "Unknown command: " << cmd << sync_endl;

  return token != "quit";
}

void loop(int argc, char* argv[]) {
  CommandLoop session;
  std::string cmd;

  if (argc > 1) {
    for (int i = 1; i < argc; ++i)
      cmd += std::string(argv[i]) + " ";
    session.execute(cmd);
    return;
  }

  do {
    if (!std::getline(std::cin, cmd))
      cmd = "quit";
  } while (session.execute(cmd));
}

}  // namespace UCI
}  // namespace Torvane
