// The repack command: text to binary and back to the same bytes, games that
// are refused named by file and game, cut and damaged inputs, and its errors.

#include "train/repack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "games/gamebinary.h"
#include "train_fixtures.h"

namespace Torvane::Test {
namespace {

namespace fs = std::filesystem;

// Runs the repack command in-process on small files in a scratch folder and judges it by exit
// code, captured output and the files it leaves. The runs share one set of game lines, whose move
// counts give the figures expected in the printed table. Text goes to binary and back and must
// match byte for byte. Single bad games are left out while the run still succeeds, whereas a
// damaged compressed file fails and leaves no output.
struct RepackRun {
  int code;
  std::string out, err;
};

// Every call ends both captures before it returns, so a test can run the command several times in
// a row.
RepackRun repack(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Train::run_repack(args);
  std::string out = testing::internal::GetCapturedStdout();
  return {code, out, testing::internal::GetCapturedStderr()};
}

// The figures of a file's row of the table: games, positions, rejected.
std::vector<long long> row_of(const std::string& table, const std::string& name) {
  // The newline ties the name to the start of a line and the space ends it, so "more.txt" does not
  // match a row for "more.txt.xz". A missing row gives an empty vector, which equals no expected
  // figures.
  const std::size_t at = table.find("\n" + name + " ");
  if (at == std::string::npos) return {};
  std::istringstream in(table.substr(at + 1 + name.size()));
  long long games = -1, positions = -1, rejected = -1;
  in >> games >> positions >> rejected;
  return {games, positions, rejected};
}

// Each line is FEN, result, then moves with their scores. Together they cover castling on both
// sides, promotions to queen, knight and bishop, mate scores of both signs, an en passant capture
// and a game without moves. They have 4, 2, 5, 3 and 0 moves, and the counts expected below depend
// on that.
const std::vector<std::string> Games = {
    StartFen + "|1-0|e2e4 25 e7e5 -20 g1f3 22 b8c6 -18",
    "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1|0-1|e1c1 -40 e8g8 41",
    "1r5k/P1P5/8/8/8/8/5p1p/K5R1 w - - 0 60|1-0|a7a8q #3 h2g1n #-3 c7c8n 900 f2f1b -905 a8b8 #1",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 30|1/2-1/2|e5d6 0 e8d7 0 e1e2 0",
    StartFen + "|1/2-1/2|",
};

std::string text_of(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\n";
  return t;
}

TEST(Repack, TextToBinaryAndBackGivesTheSameBytes) {
  ScratchDir dir;
  // One input is compressed and the other plain, so both ways of reading are used in one run.
  write_bytes(dir / "games.txt.xz", xz_stream(text_of(Games)));
  write_bytes(dir / "more.txt", text_of({Games[0], Games[2]}));

  RepackRun r = repack({"--to", "binary", "--out", dir / "bin", dir / "games.txt.xz", dir / "more.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The positions are the moves of the games: 4 + 2 + 5 + 3 + 0 = 14 here, and 4 + 5 = 9 for the
  // second file.
  EXPECT_EQ(row_of(r.out, "games.txt.xz"), (std::vector<long long>{5, 14, 0}));
  EXPECT_EQ(row_of(r.out, "more.txt"), (std::vector<long long>{2, 9, 0}));
  EXPECT_EQ(row_of(r.out, "total"), (std::vector<long long>{7, 23, 0}));
  ASSERT_TRUE(fs::exists(dir / "bin/games.games.xz"));

  r = repack({"--to", "text", "--out", dir / "txt", dir / "bin/games.games.xz", dir / "bin/more.games.xz"});
  ASSERT_EQ(r.code, 0) << r.err;
  Games::LineReader reader;
  ASSERT_TRUE(reader.open(dir / "txt/games.txt.xz"));
  std::string back;
  std::string_view line;
  while (reader.next(line)) back += std::string(line) + "\n";
  // Compares the whole text, so a changed score, a lost empty game or another order would show.
  EXPECT_EQ(back, text_of(Games));
  EXPECT_FALSE(reader.failed()) << reader.error();

  // A second run finds the outputs there and leaves them alone.
  r = repack({"--to", "binary", "--out", dir / "bin", dir / "games.txt.xz"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("0 files repacked, 1 skipped"), std::string::npos) << r.out;
}

TEST(Repack, GamesThatDoNotReplayOrWouldNotComeBackAreNamedAndLeftOut) {
  ScratchDir dir;
  // The second line has an illegal move. The fourth has legal moves but two spaces before its
  // score, so writing it back would not give the same bytes.
  std::vector<std::string> lines = {Games[0], StartFen + "|1-0|e2e5 10", Games[1],
                                    StartFen + "|1-0|e2e4  25", Games[3]};
  write_bytes(dir / "mixed.txt", text_of(lines));
  RepackRun r = repack({"--to", "binary", "--out", dir / "bin", dir / "mixed.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Lines are counted from 1 and plies from 0.
  EXPECT_NE(r.err.find(dir / "mixed.txt:2: illegal move e2e5 at ply 0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir / "mixed.txt:4: not in the canonical text form"), std::string::npos) << r.err;
  // Refused games count as games but add no positions: 5 games, 4 + 2 + 3 = 9 positions, 2
  // rejected.
  EXPECT_EQ(row_of(r.out, "mixed.txt"), (std::vector<long long>{5, 9, 2}));

  // A damaged record in a binary file is named by its game number; the rest goes through.
  const std::string magic(reinterpret_cast<const char*>(Games::GameMagic), sizeof Games::GameMagic);
  Games::GameEncoder encoder;
  std::string good, reason;
  ASSERT_TRUE(encoder.encode(Games[0], good, reason)) << reason;
  std::string bad = good;
  bad[bad.size() - 1] = char(0x7E);  // the end marker gone
  // The magic stands once, before the first record. With the bad record between two good ones, the
  // last is reached only if reading goes on after the damage: 3 games, 4 + 4 = 8 positions, 1
  // rejected.
  write_bytes(dir / "damaged.games", magic + good + bad + good);
  r = repack({"--to", "text", "--out", dir / "txt", dir / "damaged.games"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(dir / "damaged.games: game 2: "), std::string::npos) << r.err;
  EXPECT_EQ(row_of(r.out, "damaged.games"), (std::vector<long long>{3, 8, 1}));
}

TEST(Repack, ACutInputGivesItsWholeGamesAndDamageFailsTheFile) {
  ScratchDir dir;
  const std::string whole = xz_stream(text_of(Games));
  // Dropping the last 20 bytes leaves a stream that is valid as far as it goes. That is a warning
  // with exit code 0, unlike the changed byte below.
  write_bytes(dir / "cut.txt.xz", whole.substr(0, whole.size() - 20));
  RepackRun r = repack({"--to", "binary", "--out", dir / "out", dir / "cut.txt.xz"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("(cut short)"), std::string::npos) << r.out;

  std::string damaged = whole;
  // XOR with a nonzero value is certain to change the byte, and the length stays the same, so this
  // cannot pass for a cut file.
  damaged[damaged.size() / 2] ^= 0x55;
  write_bytes(dir / "damaged.txt.xz", damaged);
  r = repack({"--to", "binary", "--out", dir / "out", dir / "damaged.txt.xz"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("damaged.txt.xz"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out/damaged.games.xz"));
  // The temporary file must be gone as well, not only the finished one.
  EXPECT_FALSE(fs::exists(dir / "out/damaged.games.xz.tmp"));
}

TEST(Repack, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  write_bytes(dir / "a.txt", text_of(Games));
  fs::create_directories(dir / "other");
  // Has the same base name as a.txt, so both inputs would go to one output file.
  write_bytes(dir / "other/a.txt.xz", xz_stream(text_of(Games)));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--out", dir / "o", dir / "a.txt"}, "--to binary|text is required"},
      {{"--to", "zip", "--out", dir / "o", dir / "a.txt"}, "--to takes binary or text, not \"zip\""},
      {{"--to", "binary", dir / "a.txt"}, "--out DIR is required"},
      {{"--to", "binary", "--out", dir / "o"}, "no input files"},
      {{"--to", "binary", "--out", dir / "o", "--level", "9", dir / "a.txt"}, "unknown argument --level"},
      {{"--to", "binary", "--out", dir / "o", "--threads", "0", dir / "a.txt"}, "--threads takes a whole number"},
      {{"--to", "binary", "--out", dir / "o", dir / "missing.txt"}, "missing.txt: cannot read"},
      {{"--to", "binary", "--out", dir / "o", dir / "a.txt", dir / "other/a.txt.xz"}, "would both write"},
      {{"--to", "binary", "--out", dir / "o", "--to"}, "--to needs a value"},
  };
  for (const Case& c : cases) {
    const RepackRun r = repack(c.args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // All cases name the same output folder, so it must not even be created, and one that was
    // would fail the later cases too.
    EXPECT_FALSE(fs::exists(dir / "o")) << c.message;
  }
}

}  // namespace
}  // namespace Torvane::Test
