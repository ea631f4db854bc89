/*
 * Turns the bench arguments into a flat list of command strings and plays that list through the
 * ordinary handlers, adding up the nodes searched. setup_bench checks the limit and loads the
 * positions before it builds any command, so bad arguments yield an empty list and change no
 * option. run_bench takes the commands strictly in order, because each "position" sets up the
 * Position that the following "go" or "eval" works on. bench joins the two for a run that is never
 * stopped, while run_bench also takes a stop flag from its caller.
 */
#include "frontend/benchmark.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "frontend/uci.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/misc.h"

namespace Torvane {

namespace {

// Entries containing "setoption" are commands; the others are positions, a FEN
// optionally followed by " moves " and moves.
const char* const Defaults[] = {
    "setoption name UCI_Chess960 value false",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14 moves d4e6",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14 moves g2g4",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1 moves g5g6 f3e3 g6g5 e3f3",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "5rk1/q6p/2p3bR/1pPp1rP1/1P1Pp3/P3B1Q1/1K3P2/R7 w - - 93 90",
    "4rrk1/1p1nq3/p7/2p1P1pp/3P2bp/3Q1Bn1/PPPB4/1K2R1NR w - - 40 21",
    "r3k2r/3nnpbp/q2pp1p1/p7/Pp1PPPP1/4BNN1/1P5P/R2Q1RK1 w kq - 0 16",
    "3Qb1k1/1r2ppb1/pN1n2q1/Pp1Pp1Pr/4P2p/4BP2/4B1R1/1R5K b - - 11 40",
    "4k3/3q1r2/1N2r1b1/3ppN2/2nPP3/1B1R2n1/2R1Q3/3K4 w - - 5 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
    "8/8/8/8/8/6k1/6p1/6K1 w - -",
    "7k/7P/6K1/8/3B4/8/8/8 b - -",
    "setoption name UCI_Chess960 value true",
    "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6",
    "setoption name UCI_Chess960 value false",
};

// A failed extraction leaves the stream failed, so once one word is missing every later call gives
// its fallback too. Arguments can therefore be left off only from the end.
std::string next_or(std::istream& is, const char* fallback) {
  std::string w;
  return (is >> w) ? w : std::string(fallback);
}

// The limit types that end a search by themselves, and the largest value the
// "go" parser reads for each: a value it cannot read drops the limit, and the
// search would never end.
struct LimitType {
  const char* name;
  // Also bounds the negative side: check_limit accepts -max to max.
  long long max;
};
constexpr LimitType LimitTypes[] = {
    {"depth", INT_MAX},        {"nodes", LLONG_MAX}, {"movetime", LLONG_MAX}, {"mate", INT_MAX},
    {"perft", INT_MAX},        {"wtime", LLONG_MAX}, {"btime", LLONG_MAX},
};

// A positions file is read whole before the first search; these bounds keep a
// device or a huge file from filling the memory.
constexpr std::uintmax_t MaxFileBytes = 16 * 1024 * 1024;
constexpr std::size_t MaxLineChars = 8192;

// The limit word is not looked at for "eval", because setup_bench leaves it out of that command.
bool check_limit(const std::string& limitType, const std::string& limit, std::string& error) {
  if (limitType == "eval")
    return true;
  // Stays null when no name matches, which is how an unknown type is told apart below.
  const LimitType* type = nullptr;
  for (const LimitType& t : LimitTypes)
    if (limitType == t.name)
      type = &t;
  if (!type) {
    // The echoed word is cut to 80 characters, so a very long argument cannot flood the message.
    error = "Invalid bench limit type " + limitType.substr(0, 80) +
            ": use depth, nodes, movetime, mate, perft, wtime, btime or eval";
    return false;
  }
  // Digits only, with an optional minus (a negative limit counts as zero).
  const std::size_t digits = limit.size() - (limit[0] == '-' ? 1 : 0);
  // LLONG_MAX has 19 digits, so no longer run of digits is tried. A lone "-" leaves zero digits
  // and is refused here.
  bool ok = digits > 0 && digits <= 19 &&
            std::all_of(limit.end() - std::ptrdiff_t(digits), limit.end(),
                        [](char c) { return c >= '0' && c <= '9'; });
  if (ok) {
    // strtoll sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure. The check matters for 19-digit words: 9999999999999999999 passes the digit
    // test and is caught only by ERANGE.
    errno = 0;
    const long long v = std::strtoll(limit.c_str(), nullptr, 10);
    // The bound depends on the type: 2147483648 is refused for depth, whose maximum is INT_MAX,
    // but accepted for nodes.
    ok = errno == 0 && v <= type->max && v >= -type->max;
  }
  if (!ok)
    error = "Invalid bench limit " + limit.substr(0, 80) + ": " + limitType + " needs a whole number up to " +
            std::to_string(type->max);
  return ok;
}

// Appends the non-empty lines of the file to fens. On failure some lines may already have been
// added; setup_bench then drops the whole vector. A file without any line is no error and simply
// gives no positions.
bool read_fen_file(const std::string& name, std::vector<std::string>& fens, std::string& error) {
  // Only a regular file is opened: a FIFO would block the open, and a device
  // such as /dev/zero never ends.
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(name.c_str(), &st) != 0) {
    error = "Unable to open file " + name;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "Unable to open file " + name + ": not a regular file";
    return false;
  }
  if (std::uintmax_t(st.st_size) > MaxFileBytes) {
    // The shift turns bytes into MiB: 16777216 >> 20 is 16.
    error = "Unable to open file " + name + ": larger than " + std::to_string(MaxFileBytes >> 20) + " MiB";
    return false;
  }
  std::ifstream file(name);
  if (!file.is_open()) {
    error = "Unable to open file " + name;
    return false;
  }
  // The size is checked again while reading: the file may grow meanwhile.
  std::uintmax_t total = 0;
  std::size_t lineNumber = 0;
  std::string fen;
  while (std::getline(file, fen)) {
    ++lineNumber;
    // The added 1 stands for the newline that getline removes, so that a file of blank lines also
    // counts towards the bound.
    total += fen.size() + 1;
    if (fen.size() > MaxLineChars || total > MaxFileBytes) {
      error = "Unable to read file " + name + ": line " + std::to_string(lineNumber) +
              (total > MaxFileBytes ? " goes beyond " + std::to_string(MaxFileBytes >> 20) + " MiB"
                                    : " is longer than " + std::to_string(MaxLineChars) + " characters");
      return false;
    }
    if (!fen.empty())
      fens.push_back(fen);
  }
  return true;
}

}  // namespace

// An empty result can only mean failure: a successful one holds at least the Threads, Hash,
// ucinewgame and closing Use NNUE commands, even with no positions. bench relies on this.
std::vector<std::string> setup_bench(const Position& current, std::istream& is, std::string* error) {
  const std::string ttSize = next_or(is, "16");
  const std::string threads = next_or(is, "1");
  const std::string limit = next_or(is, "11");
  const std::string fenFile = next_or(is, "default");
  const std::string limitType = next_or(is, "depth");
  const std::string evalType = next_or(is, "mixed");

  std::string why;
  std::vector<std::string> fens;
  // Each later branch tests ok, so a bad limit stops before the positions file is touched.
  // "default" and "current" are reserved words; a file with such a name needs a path, such as
  // ./default.
  bool ok = check_limit(limitType, limit, why);
  if (ok && fenFile == "default")
    fens.assign(std::begin(Defaults), std::end(Defaults));
  else if (ok && fenFile == "current")
    fens.push_back(current.fen());
  else if (ok)
    ok = read_fen_file(fenFile, fens, why);
  if (!ok) {
    if (error)
      *error = why;
    return {};
  }

  // With no arguments given this is "go depth 11".
  const std::string go = limitType == "eval" ? "eval" : "go " + limitType + " " + limit;

  std::vector<std::string> list;
  // Both options come before ucinewgame, where run_bench restarts its clock, so the time spent on
  // applying them is not counted.
  list.push_back("setoption name Threads value " + threads);
  list.push_back("setoption name Hash value " + ttSize);
  list.push_back("ucinewgame");

  std::size_t posCounter = 0;
  for (const std::string& fen : fens) {
    // Option entries are passed through as they are and do not advance posCounter, so they do not
    // shift the alternation of evaluators below.
    if (fen.find("setoption") != std::string::npos) {
      list.push_back(fen);
      continue;
    }
    if (evalType == "classical" || (evalType == "mixed" && posCounter % 2 == 0))
      list.push_back("setoption name Use NNUE value false");
    else if (evalType == "NNUE" || (evalType == "mixed" && posCounter % 2 != 0))
      list.push_back("setoption name Use NNUE value true");
    // In mixed mode the positions numbered 0, 2, 4 run with NNUE off and 1, 3, 5 with it on. An
    // evaluator word that matches none of the three adds no option, and the setting in force
    // stays.
    list.push_back("position fen " + fen);
    list.push_back(go);
    ++posCounter;
  }

  // Leaves NNUE switched on whichever evaluator was asked for; run_bench carries this out even
  // after a stop.
  list.push_back("setoption name Use NNUE value true");
  return list;
}

namespace UCI {

void run_bench(Position& pos, const std::vector<std::string>& list, StateListPtr& states,
               const std::atomic<bool>& stop) {
  // Counted in advance for the "n/total" progress lines; the two prefixes match the tokens that
  // advance cnt below.
  std::size_t num = 0;
  for (const std::string& c : list)
    if (c.compare(0, 3, "go ") == 0 || c.compare(0, 4, "eval") == 0)
      ++num;

  TimePoint start = now();
  std::uint64_t nodes = 0;
  // Number of the next position to start, so cnt - 1 is the last one started, or 0 if there was
  // none.
  std::size_t cnt = 1;

  for (const std::string& cmd : list) {
    std::istringstream is(cmd);
    std::string token;
    is >> std::skipws >> token;

    // Once stopped, only the option changes are still made, so that the engine
    // is left with the settings a whole run leaves behind.
    if (stop && token != "setoption")
      continue;

    if (token == "go" || token == "eval") {
      std::cerr << "\nPosition: " << cnt++ << '/' << num << " (" << pos.fen() << ")" << std::endl;
      if (token == "go") {
        go(pos, is, states);
        if (!Threads.empty()) {
          // A stop that came while the search was being started was cleared by it.
          if (stop)
            Threads.request_stop();
          // The search runs in its own threads. Without this wait the node count would be read too
          // early, and the next "position" would change pos during the search.
          Threads.main()->wait_for_search_finished();
          nodes += Threads.nodes_searched();
        }
      } else
        trace_eval(pos);
    } else if (token == "setoption")
      setoption(is);
    else if (token == "position")
      position(pos, is, states);
    else if (token == "ucinewgame") {
      Search::clear();  // the clearing time is not counted
      start = now();
    }
  }

  // The added millisecond keeps the divisor of the speed above zero when the run ends within the
  // clock's resolution.
  const TimePoint elapsed = now() - start + 1;

  if (stop)
    std::cerr << "\nBench stopped after position " << cnt - 1 << '/' << num;
  std::cerr << "\n==========================="
            << "\nTotal time (ms) : " << elapsed << "\nNodes searched  : " << nodes
            << "\nNodes/second    : " << nodes * 1000 / std::uint64_t(elapsed) << std::endl;
}

bool bench(Position& pos, std::istream& args, StateListPtr& states) {
  std::string error;
  const std::vector<std::string> list = setup_bench(pos, args, &error);
  if (list.empty()) {
    std::cerr << error << std::endl;
    return false;
  }
  // run_bench needs a flag to poll; this one stays false, so the list runs to its end.
  const std::atomic<bool> never{false};
  run_bench(pos, list, states, never);
  return true;
}

}  // namespace UCI
}  // namespace Torvane
