// The program started with commands as its arguments, the way scripts and a
// distributed testing client start it: the two argument forms, and "genfens",
// which only that client asks for.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "protocol/engine_process.h"
#include "test_board.h"

namespace {

namespace fs = std::filesystem;
using velmora_test::EngineProcess;

struct ArgsRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Starts the engine with args, closes its input at once and collects everything.
ArgsRun run_with_args(const std::vector<std::string>& args, int timeoutMs = 60000) {
  EngineProcess e(args);
  e.close_input();
  ArgsRun r;
  r.lines = e.read_all(timeoutMs);
  r.status = e.wait_exit(timeoutMs);
  return r;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(CommandLineArguments, SeveralCommandsRunInOrderAndEachSearchRunsToItsEnd) {
  // The search of the second command finishes (its bestmove comes) before the
  // third runs; the board shown is the one the first command set up.
  const ArgsRun r = run_with_args({"position startpos moves e2e4 e7e5", "go depth 3", "d", "quit", "d"});
  EXPECT_EQ(r.status, 0);
  std::size_t best = r.lines.size(), fen = r.lines.size();
  int boards = 0;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (r.lines[i].rfind("bestmove ", 0) == 0) best = i;
    if (r.lines[i].rfind("Fen: ", 0) == 0) {
      fen = i;
      ++boards;
    }
  }
  ASSERT_LT(best, r.lines.size()) << joined(r.lines);
  ASSERT_LT(fen, r.lines.size()) << joined(r.lines);
  EXPECT_LT(best, fen);
  EXPECT_EQ(r.lines[fen], "Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  EXPECT_EQ(boards, 1) << "nothing runs after quit";
}

TEST(CommandLineArguments, WordsAreStillJoinedIntoOneCommand) {
  // Without a blank in any argument the words form one command, as they always did.
  const ArgsRun r = run_with_args({"go", "perft", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(with_prefix(r.lines, "Nodes searched: "), std::vector<std::string>{"400"}) << joined(r.lines);
}

// ---------------------------------------------------------------------------
// genfens

class Genfens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::path(VELMORA_BINARY_DIR) / ("genfens-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    return p.string();
  }

  // The openings of one run, with the run's other output for messages.
  static std::vector<std::string> openings(const std::string& request, ArgsRun* run = nullptr) {
    ArgsRun r = run_with_args({request, "quit"});
    EXPECT_EQ(r.status, 0) << request;
    std::vector<std::string> fens = with_prefix(r.lines, "info string genfens ");
    if (run) *run = std::move(r);
    return fens;
  }

  static fs::path dir;
};

fs::path Genfens::dir;

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

std::string first_fields(const std::string& fen, std::size_t n) {
  const std::vector<std::string> w = split_words(fen);
  std::string s;
  for (std::size_t i = 0; i < n && i < w.size(); ++i) s += (i ? " " : "") + w[i];
  return s;
}

TEST_F(Genfens, PrintsTheCountOfLegalUndecidedOpeningsFromTheStartPosition) {
  ArgsRun r;
  const std::vector<std::string> fens = openings("genfens 40 seed 12345 book None", &r);
  ASSERT_EQ(fens.size(), 40u) << joined(r.lines);
  // Nothing of the check searches comes out: the identification, the evaluation
  // in use, the openings.
  ASSERT_EQ(r.lines.size(), 42u) << joined(r.lines);
  EXPECT_EQ(r.lines[0].rfind("Velmora ", 0), 0u);
  EXPECT_EQ(r.lines[1].rfind("info string NNUE evaluation using ", 0), 0u) << r.lines[1];
  std::set<std::string> distinct;
  for (const std::string& fen : fens) {
    std::string reason;
    ASSERT_TRUE(Torvane::Position::validate_fen(fen, false, reason)) << fen << ": " << reason;
    Torvane::Test::Board b(fen);
    EXPECT_EQ(split_words(fen).size(), 6u) << fen;
    EXPECT_GT(b.legal_moves(), 0u) << fen;
    // 8 or 9 random plies from the start: full move 5, either side to move.
    EXPECT_EQ(b.pos.game_ply(), fen.find(" b ") != std::string::npos ? 9 : 8) << fen;
    distinct.insert(fen);
  }
  EXPECT_GT(distinct.size(), 35u) << "random plies give varied openings";
}

TEST_F(Genfens, SameSeedSameOpeningsOtherSeedOthers) {
  const std::string book = write("det.epd", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n"
                                            "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1\n");
  for (const std::string& source : {std::string("None"), book}) {
    const std::vector<std::string> a = openings("genfens 12 seed 99 book " + source);
    const std::vector<std::string> b = openings("genfens 12 seed 99 book " + source);
    const std::vector<std::string> c = openings("genfens 12 seed 100 book " + source);
    ASSERT_EQ(a.size(), 12u) << source;
    EXPECT_EQ(a, b) << source;
    EXPECT_NE(a, c) << source;
  }
}

TEST_F(Genfens, OpeningsComeFromTheBookLines) {
  // EPD with operations, a FEN with counters, a comment and a blank line.
  const std::vector<std::string> lines = {
      "rnbqkb1r/pppp1ppp/5n2/4p3/2P5/2N5/PP1PPPPP/R1BQKBNR w KQkq - bm Nf3; id \"a\";",
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
      "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2",
  };
  const std::string book = write("book.epd", "# three openings\n" + lines[0] + "\n\n" + lines[1] + "\n" + lines[2] + "\n");
  // As the engine writes them: an en passant square only where a capture is legal.
  std::set<std::string> bookPositions;
  for (const std::string& l : lines)
    bookPositions.insert(first_fields(Torvane::Test::Board(first_fields(l, 4) + " 0 1").pos.fen(), 4));

  // With no random ply every opening is a book position, counters reset.
  std::set<std::string> seen;
  for (const std::string& fen : openings("genfens 30 seed 3 book " + book + " plies 0")) {
    EXPECT_TRUE(bookPositions.count(first_fields(fen, 4))) << fen;
    EXPECT_EQ(fen.substr(fen.size() - 4), " 0 1") << fen;
    seen.insert(first_fields(fen, 4));
  }
  EXPECT_EQ(seen.size(), 3u) << "every line gets drawn";

  // With one ply, each opening is one legal move away from a book line.
  for (const std::string& fen : openings("genfens 10 seed 3 book " + book + " plies 1")) {
    bool fromBook = false;
    for (const std::string& l : lines) {
      Torvane::Test::Board b(first_fields(l, 4) + " 0 1");
      for (const auto& m : Torvane::MoveList<Torvane::Legal>(b.pos)) {
        Torvane::StateInfo st;
        b.pos.do_move(m.move, st);
        fromBook |= first_fields(b.pos.fen(), 4) == first_fields(fen, 4);
        b.pos.undo_move(m.move);
      }
    }
    EXPECT_TRUE(fromBook) << fen;
  }
}

TEST_F(Genfens, DecidedPositionsAreDrawnAgain) {
  // Scores of the openings as a fresh engine sees them at the same depth.
  auto worst = [](const std::vector<std::string>& fens) {
    int worstCp = 0;
    for (const std::string& fen : fens) {
      const ArgsRun r = run_with_args({"position fen " + fen, "go depth 6", "quit"});
      int cp = 100000;  // a mate, or no score at all, counts as decided
      for (const std::string& l : r.lines) {
        const std::size_t at = l.find(" score cp ");
        if (at != std::string::npos) cp = std::abs(std::atoi(l.c_str() + at + 10));
        else if (l.find(" score mate ") != std::string::npos) cp = 100000;
      }
      worstCp = std::max(worstCp, cp);
    }
    return worstCp;
  };
  // Twelve random plies leave a piece hanging somewhere in a dozen openings;
  // with a margin of half a pawn none is left (the slack is the other engine's
  // table, which shifts a score a little).
  const std::vector<std::string> loose = openings("genfens 12 seed 5 book None plies 12 margin 100000");
  const std::vector<std::string> tight = openings("genfens 12 seed 5 book None plies 12 margin 50");
  ASSERT_EQ(loose.size(), 12u);
  ASSERT_EQ(tight.size(), 12u);
  EXPECT_GT(worst(loose), 300);
  EXPECT_LE(worst(tight), 150);
}

TEST_F(Genfens, ANetworkThatDidNotLoadEndsTheProgramVisibly) {
  ArgsRun r = run_with_args({"setoption name EvalFile value " + (dir / "missing.nnue").string(),
                             "genfens 3 seed 1 book None", "quit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(with_prefix(r.lines, "info string genfens ").empty());
  EXPECT_EQ(with_prefix(r.lines, "info string ERROR: ").size(), 5u) << joined(r.lines);
}

TEST_F(Genfens, FaultsAreReportedAndNothingHangs) {
  const std::string decided = write("decided.epd", "4k3/8/8/8/8/8/8/QQQQKQQQ w - - 0 1\n");
  const std::string mate = write("mate.epd", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3\n");
  const std::string broken = write("broken.epd", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\nnot a fen at all\n");
  const std::string empty = write("empty.epd", "# nothing\n\n");
  struct Case {
    std::string request, message;
  };
  const Case cases[] = {
      {"genfens 3 seed 1 book " + (dir / "missing.epd").string(), "cannot read the book " + (dir / "missing.epd").string() + ": No such file"},
      {"genfens 3 seed 1 book " + dir.string(), "not a regular file"},
      {"genfens 3 seed 1 book " + empty, "holds no position"},
      {"genfens 40 seed 1 book " + broken + " plies 0", broken + ":2: not a position"},
      {"genfens 2 seed 1 book " + decided + " plies 0", "no playable opening found"},
      {"genfens 2 seed 1 book " + mate + " plies 0", "no playable opening found"},
      {"genfens many seed 1 book None", "number of openings"},
      {"genfens 3 seed -1 book None", "bad value \"-1\" for seed"},
      {"genfens 3 seed 1 book None plies 9-8", "bad value \"9-8\" for plies"},
      {"genfens 3 seed 1 book None colour white", "unknown word \"colour\""},
      {"genfens 3 seed 1 book", "\"book\" needs a value"},
  };
  for (const Case& c : cases) {
    ArgsRun r;
    const std::vector<std::string> fens = openings(c.request, &r);
    const std::vector<std::string> errors = with_prefix(r.lines, "info string ERROR: genfens: ");
    ASSERT_EQ(errors.size(), 1u) << c.request << "\n" << joined(r.lines);
    EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.request << ": " << errors[0];
    // A bad line is only found when drawn: the openings before it stand.
    if (c.request.find(broken) == std::string::npos) {
      EXPECT_TRUE(fens.empty()) << c.request;
    }
  }
}

}  // namespace
