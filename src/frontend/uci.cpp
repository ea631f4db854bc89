#include "frontend/uci.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "board/movegen.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/benchmark.h"
#include "frontend/board_text.h"
#include "frontend/genfens.h"
#include "frontend/notation.h"
#include "frontend/perft.h"
#include "frontend/report.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/misc.h"
#include "util/parse.h"

namespace Torvane {
namespace UCI {

const char* StartFEN = Torvane::StartFEN;

namespace {

// Text from the GUI that is echoed back (an unknown command or option name) is
// cut to a short prefix: the line may be a megabyte of garbage.
std::string bounded(const std::string& text) {
  constexpr std::size_t MaxEcho = 80;
  return text.size() <= MaxEcho ? text : text.substr(0, MaxEcho) + "...";
}

// The pool can be empty (before start-up has created it, or in a test program).
Thread* main_thread() { return Threads.empty() ? nullptr : Threads.main(); }

// Words that end a "searchmoves" list and are read as limits again.
bool is_go_keyword(const std::string& w) {
  static const char* const Keywords[] = {"wtime", "btime",    "winc",     "binc",
                                         "movestogo", "depth", "nodes", "mate",
                                         "movetime",  "perft", "infinite", "ponder"};
  for (const char* k : Keywords)
    if (w == k)
      return true;
  return false;
}

// Reads one number after a limit keyword: the word's leading whole number, as a
// stream would read it. A number that cannot be read, or does not fit the field,
// leaves the field at zero and ends the parsing of the line.
template <typename T>
bool read_number(std::istream& is, T& field) {
  std::string word;
  long long v;
  if (is >> word && parse_leading_integer(word, std::numeric_limits<T>::min(),
                                          std::numeric_limits<T>::max(), v)) {
    field = T(v);
    return true;
  }
  field = T{};
  return false;
}

}  // namespace

void setoption(std::istringstream& is) {
  std::string token, name, value;

  is >> token;  // "name"

  bool hasValue = false;
  while (is >> token) {
    if (token == "value") {
      hasValue = true;
      break;
    }
    name += (name.empty() ? "" : " ") + token;
  }

  // The value is the rest of the line as written: a path may hold runs of
  // blanks. Only the blanks after "value" and the line ending are not part of it.
  if (hasValue) {
    std::getline(is, value);
    const std::size_t first = value.find_first_not_of(" \t");
    value.erase(0, first == std::string::npos ? value.size() : first);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
      value.pop_back();
  }

  if (Options.count(name))
    Options[name] = value;
  else
    sync_cout << "No such option: " << bounded(name) << sync_endl;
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

Search::LimitsType parse_limits(const Position& pos, std::istream& is, bool& ponderMode,
                                bool* perftZero) {
  Search::LimitsType limits;
  std::string token;
  bool inSearchMoves = false;
  bool depthGiven = false, nodesGiven = false, movetimeGiven = false, mateGiven = false,
       perftGiven = false;
  ponderMode = false;

  while (is >> token) {
    // A keyword ends the move list, so "searchmoves e2e4 wtime 1000" keeps its clock.
    if (inSearchMoves && !is_go_keyword(token)) {
      limits.searchmoves.push_back(UCI::to_move(pos, token));
      continue;
    }
    inSearchMoves = false;

    bool ok = true;
    if (token == "searchmoves")
      inSearchMoves = true;
    else if (token == "wtime")
      limits.clockGiven |= ok = read_number(is, limits.time[WHITE]);
    else if (token == "btime")
      limits.clockGiven |= ok = read_number(is, limits.time[BLACK]);
    else if (token == "winc")
      ok = read_number(is, limits.inc[WHITE]);
    else if (token == "binc")
      ok = read_number(is, limits.inc[BLACK]);
    else if (token == "movestogo")
      ok = read_number(is, limits.movestogo);
    else if (token == "depth")
      depthGiven = ok = read_number(is, limits.depth);
    else if (token == "nodes")
      nodesGiven = ok = read_number(is, limits.nodes);
    else if (token == "movetime")
      movetimeGiven = ok = read_number(is, limits.movetime);
    else if (token == "mate")
      mateGiven = ok = read_number(is, limits.mate);
    else if (token == "perft")
      perftGiven = ok = read_number(is, limits.perft);
    else if (token == "infinite")
      limits.infinite = 1;
    else if (token == "ponder")
      ponderMode = true;

    if (!ok)
      break;
  }

  // A limit that is named is a limit, even at zero; a negative value counts as
  // zero. Nothing to spend means one iteration: a legal, searched move at once.
  auto non_negative = [](auto& v) { v = std::max(v, std::remove_reference_t<decltype(v)>(0)); };
  for (Color c : {WHITE, BLACK}) {
    non_negative(limits.time[c]);
    non_negative(limits.inc[c]);
  }
  non_negative(limits.movestogo);
  non_negative(limits.depth);
  non_negative(limits.nodes);
  non_negative(limits.movetime);
  non_negative(limits.mate);
  non_negative(limits.perft);
  if ((depthGiven && !limits.depth) || (nodesGiven && !limits.nodes) ||
      (movetimeGiven && !limits.movetime) || (mateGiven && !limits.mate))
    limits.depth = 1;
  if (perftZero)
    *perftZero = perftGiven && !limits.perft;

  return limits;
}

void go(Position& pos, std::istringstream& is, StateListPtr& states) {
  const TimePoint startTime = now();  // before parsing, so the parsing counts against the clock
  bool ponderMode = false, perftZero = false;
  Search::LimitsType limits = parse_limits(pos, is, ponderMode, &perftZero);
  limits.startTime = startTime;

  // The tree of depth 0 is the position itself. Like any "go", it first ends a
  // running search.
  if (perftZero) {
    Threads.wait_until_idle();
    sync_cout << "\nNodes searched: 1\n" << sync_endl;
    return;
  }

  // A program without search threads (a unit test, the fuzzer) can still count
  // move paths, on this thread.
  if (Threads.empty()) {
    if (limits.perft) perft_divide(pos, limits.perft);
    return;
  }

  Threads.start_thinking(pos, states, limits, ponderMode);
}

void trace_eval(Position& pos) {
  // A fresh copy with its own state, so that a running search is not disturbed.
  StateListPtr states(new std::deque<StateInfo>(1));
  Position p;
  p.set(pos.fen(), bool(Options["UCI_Chess960"]), &states->back(), main_thread());

  verify_network(std::string(Options["EvalFile"]));

  sync_cout << "\n" << Eval::trace(p) << sync_endl;
}

CommandLoop::CommandLoop() : states(new std::deque<StateInfo>(1)) {
  pos.set(StartFEN, false, &states->back(), main_thread());
}

CommandLoop::~CommandLoop() { stop_bench(); }

void CommandLoop::start_bench(std::istringstream& args) {
  // The arguments and the positions file are checked here, so that a mistake
  // is reported before anything runs.
  std::string error;
  std::vector<std::string> list = setup_bench(pos, args, &error);
  benchFailed = list.empty();
  if (benchFailed) {
    std::cerr << error << std::endl;
    return;
  }
  benchStop = false;
  benchRunning = true;
  benchThread = std::thread([this, list = std::move(list)] {
    run_bench(pos, list, states, benchStop);
    benchRunning = false;
  });
}

void CommandLoop::stop_bench() {
  if (!benchThread.joinable())
    return;
  // The flag first: the benchmark checks it after starting each search, so a
  // stop cannot fall between two positions.
  benchStop = true;
  Threads.request_stop();
  benchThread.join();
}

void CommandLoop::wait_for_bench() {
  if (benchThread.joinable())
    benchThread.join();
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

bool CommandLoop::execute(const std::string& line) {
  // A line from a system that ends lines with CR LF.
  const std::string cmd =
      !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
  std::istringstream is(cmd);
  std::string token;
  is >> std::skipws >> token;

  // The benchmark owns the position, the options and the threads while it
  // runs; only "isready" can be answered beside it.
  if (benchThread.joinable() && !token.empty() && token[0] != '#' &&
      (token != "isready" || !benchRunning))
    stop_bench();

  if (token == "quit" || token == "stop")
    Threads.request_stop();

  // The search goes on as a normal timed search.
  else if (token == "ponderhit") {
    if (!Threads.empty())
      Threads.main()->ponder = false;
  }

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

  else if (token == "position") {
    UCI::position(pos, is, states);
    if (bool(Options["Clean Search"])) {
      Threads.wait_until_idle();
      Search::clear();
    }
  }

  else if (token == "ucinewgame") {
    Threads.wait_until_idle();
    Search::clear();
  }

  else if (token == "isready")
    sync_cout << "readyok" << sync_endl;

  else if (token == "flip") {
    rebind();
    pos.flip();
  }

  else if (token == "d") {
    rebind();
    sync_cout << board_text(pos) << sync_endl;
  }

  else if (token == "eval") {
    rebind();
    trace_eval(pos);
  }

  else if (token == "bench") {
    rebind();
    start_bench(is);
  }

  else if (token == "genfens")
    genfens(is);

  else if (token == "compiler")
    sync_cout << compiler_info() << sync_endl;

  else if (token == "export_net") {
    std::optional<std::string> name;
    std::string f;
    if (is >> f)
      name = f;
    export_net(name);
  }

  else if (!token.empty() && token[0] != '#')
    sync_cout << "Unknown command: " << bounded(cmd) << sync_endl;

  return token != "quit";
}

std::vector<std::string> command_line_commands(int argc, char* argv[]) {
  std::vector<std::string> args(argv + (argc > 1 ? 1 : argc), argv + argc);
  const bool each = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.find_first_of(" \t") != std::string::npos;
  });
  if (each || args.empty())
    return args;
  std::string joined;
  for (const std::string& a : args)
    joined += a + " ";
  return {joined};
}

void loop(int argc, char* argv[]) {
  CommandLoop session;
  const std::vector<std::string> commands = command_line_commands(argc, argv);

  if (!commands.empty()) {
    for (const std::string& command : commands) {
      const bool more = session.execute(command);
      // A search given on the command line runs to its end: nothing can stop it.
      session.wait_for_bench();
      if (!Threads.empty())
        Threads.main()->wait_for_search_finished();
      if (session.bench_failed()) {
        Threads.set(0);
        std::exit(EXIT_FAILURE);
      }
      if (!more)
        break;
    }
    return;
  }

  std::string cmd;
  do {
    if (!std::getline(std::cin, cmd))
      cmd = "quit";
  } while (session.execute(cmd));
}

}  // namespace UCI
}  // namespace Torvane
