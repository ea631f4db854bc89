// The convert command: filters, the validation split by whole games, malformed
// lines, resuming a stopped run, and its errors.

#include "train/convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "train/packed.h"
#include "train_fixtures.h"

namespace Torvane::Test {
namespace {

namespace fs = std::filesystem;
using Train::PackedPosition;

// Two games of which the filters keep one and two positions (with --min-ply 6);
// every "@" becomes a score that tells the line and the position apart.
const std::string GameOne =
    StartFen + "|1-0|e2e4 @ a7a6 @ e4e5 @ d7d5 @ e5d6 @ c7d6 @ f1b5 @ a6b5 @";
const std::string GameTwo =
    "8/P5k1/8/8/8/8/6K1/8 w - - 3 40|0-1|a7a8q #5 g7f7 #-5 a8b7 #4 f7f6 #-4 g2g3 @ f6e5 @";

std::string game_line(const std::string& game, int line) {
  std::string s;
  int k = 0;
  for (char c : game) s += c == '@' ? std::to_string(100 * line + k++) : std::string(1, c);
  return s;
}

struct Record {
  int score, ply, side, result;
  std::string fen;
  bool operator==(const Record& o) const {
    return score == o.score && ply == o.ply && side == o.side && result == o.result && fen == o.fen;
  }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.score << ", ply " << r.ply << ", side " << r.side << ", result " << r.result << ", "
            << r.fen << "}";
}

// The positions the filters keep of the game on a line, as the records must hold them.
std::vector<Record> kept(const std::string& game, int line) {
  if (game == GameOne) return {{100 * line + 6, 6, 0, 1, "rnbqkbnr/1p2pppp/p2p4/8/8/8/PPPP1PPP/RNBQKBNR w - - 0 1"}};
  return {{100 * line + 0, 82, 0, -1, "8/1Q6/5k2/8/8/8/6K1/8 w - - 0 1"},
          {100 * line + 1, 83, 1, 1, "8/1Q6/5k2/8/8/6K1/8/8 b - - 0 1"}};
}

std::vector<Record> records(const std::vector<PackedPosition>& packed) {
  std::vector<Record> out;
  for (const auto& p : packed) out.push_back({p.score, p.ply, p.sideToMove, p.result, Train::to_fen(p)});
  return out;
}

struct ConvertRun {
  int code;
  std::string out, err;
};

ConvertRun convert(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Train::run_convert(args);
  ConvertRun r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return r;
}

// The number on the summary row that starts with label.
long long summary_value(const std::string& summary, const std::string& label) {
  const std::size_t at = summary.find("  " + label + " ");
  if (at == std::string::npos) return -1;
  return std::stoll(summary.substr(summary.find_first_not_of(' ', at + label.size() + 2)));
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two inputs: a.txt.gz with ten good games, b.txt with a good game, every
// malformed line of the table, and two more good games.
class ConvertFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string a;
    for (int line = 0; line < 10; ++line) a += game_line(line % 2 ? GameTwo : GameOne, line) + "\n";
    write_bytes(dir / "a.txt.gz", gz_member(a));
    std::string b = game_line(GameTwo, 0) + "\n";
    for (const auto& m : malformed_lines()) b += m.line + "\n";
    lastLine = int(malformed_lines().size()) + 1;
    b += game_line(GameOne, lastLine) + "\n" + game_line(GameTwo, lastLine + 1) + "\n";
    write_bytes(dir / "b.txt", b);
    args = {"--out", dir / "out", "--min-ply", "6", "--val-every", "3", "--threads", "2", dir / "a.txt.gz",
            dir / "b.txt"};
  }

  // What each output file must hold, in order.
  std::map<std::string, std::vector<Record>> expected() const {
    std::map<std::string, std::vector<Record>> files = {{"a.train", {}}, {"a.val", {}}, {"b.train", {}}, {"b.val", {}}};
    for (int line = 0; line < 10; ++line)
      for (const Record& r : kept(line % 2 ? GameTwo : GameOne, line))
        files[line % 3 == 0 ? "a.val" : "a.train"].push_back(r);
    for (const auto& [game, line] : {std::pair{GameTwo, 0}, std::pair{GameOne, lastLine}, std::pair{GameTwo, lastLine + 1}})
      for (const Record& r : kept(game, line)) files[line % 3 == 0 ? "b.val" : "b.train"].push_back(r);
    return files;
  }

  ScratchDir dir;
  int lastLine = 0;
  std::vector<std::string> args;
};

TEST_F(ConvertFixture, FiltersSplitsByWholeGamesAndReportsMalformedLines) {
  const ConvertRun r = convert(args);
  ASSERT_EQ(r.code, 0) << r.err;

  // Each output holds exactly the kept positions of its games, in order, and the
  // loader gives the files of a kind in name order.
  const auto files = expected();
  std::vector<PackedPosition> train, val;
  std::string error;
  ASSERT_TRUE(Train::load_packed(dir / "out", "train", train, error)) << error;
  ASSERT_TRUE(Train::load_packed(dir / "out", "val", val, error)) << error;
  std::vector<Record> wantTrain = files.at("a.train"), wantVal = files.at("a.val");
  wantTrain.insert(wantTrain.end(), files.at("b.train").begin(), files.at("b.train").end());
  wantVal.insert(wantVal.end(), files.at("b.val").begin(), files.at("b.val").end());
  EXPECT_EQ(records(train), wantTrain);
  EXPECT_EQ(records(val), wantVal);
  for (const auto& [name, recs] : files) {
    EXPECT_FALSE(recs.empty()) << name;
    EXPECT_EQ(fs::file_size(dir / "out/" + name + ".bin"), 16 + 32 * recs.size()) << name;
  }

  // Every malformed line is named with its file and line; nothing else is dropped.
  for (std::size_t k = 0; k < malformed_lines().size(); ++k) {
    const std::string where = dir / "b.txt" + ":" + std::to_string(k + 2) + ": " + malformed_lines()[k].reason;
    EXPECT_NE(r.err.find(where), std::string::npos) << where;
  }
  const long long bad = (long long)malformed_lines().size(), ones = 6, twos = 7;
  EXPECT_EQ(summary_value(r.out, "files converted"), 2);
  EXPECT_EQ(summary_value(r.out, "games read"), ones + twos + bad);
  EXPECT_EQ(summary_value(r.out, "games rejected"), bad);
  EXPECT_EQ(summary_value(r.out, "positions read"), 8 * ones + 6 * twos);
  EXPECT_EQ(summary_value(r.out, "used for training"), (long long)wantTrain.size());
  EXPECT_EQ(summary_value(r.out, "used for validation"), (long long)wantVal.size());
  EXPECT_EQ((long long)(wantTrain.size() + wantVal.size()), ones + 2 * twos);
  // Filtered, each position under the first reason that applies: in the first
  // game one in check, two captures (en passant one) and four before ply 6 (its
  // kept position is at ply 6); in the second a promotion, two mate scores and
  // one in check.
  EXPECT_EQ(summary_value(r.out, "filtered: in check"), ones + twos);
  EXPECT_EQ(summary_value(r.out, "filtered: capture"), 2 * ones);
  EXPECT_EQ(summary_value(r.out, "filtered: promotion"), twos);
  EXPECT_EQ(summary_value(r.out, "filtered: mate score"), 2 * twos);
  EXPECT_EQ(summary_value(r.out, "filtered: ply < 6"), 4 * ones);

  EXPECT_NE(read_bytes(dir / "out/convert-summary.txt").find(r.out), std::string::npos);
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(ConvertFixture, ResumesByRedoingOnlyUnfinishedInputs) {
  ASSERT_EQ(convert(args).code, 0);
  const std::string aTrain = read_bytes(dir / "out/a.train.bin"), bVal = read_bytes(dir / "out/b.val.bin");

  // Everything there: both inputs skipped, outputs untouched.
  ConvertRun r = convert(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(summary_value(r.out, "files converted"), 0);
  EXPECT_EQ(summary_value(r.out, "files skipped"), 2);
  EXPECT_EQ(summary_value(r.out, "games read"), 0);
  EXPECT_NE(r.err.find(dir / "a.txt.gz: skipped"), std::string::npos) << r.err;

  // A run stopped while writing b leaves a temporary file and one finished output.
  fs::remove(dir / "out/b.val.bin");
  write_bytes(dir / "out/b.val.bin.tmp", "partial");
  r = convert(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(summary_value(r.out, "files converted"), 1);
  EXPECT_EQ(summary_value(r.out, "files skipped"), 1);
  EXPECT_EQ(summary_value(r.out, "games read"), 3 + (long long)malformed_lines().size());
  EXPECT_EQ(read_bytes(dir / "out/b.val.bin"), bVal);
  EXPECT_EQ(read_bytes(dir / "out/a.train.bin"), aTrain);
  EXPECT_FALSE(fs::exists(dir / "out/b.val.bin.tmp"));
  EXPECT_EQ(occurrences(read_bytes(dir / "out/convert-summary.txt"), "convert run of"), 3u);
}

TEST_F(ConvertFixture, FailsOnBadArgumentsAndInputsItCannotUse) {
  fs::create_directories(dir / "other");
  write_bytes(dir / "other/a.txt.xz", xz_stream(game_line(GameOne, 0) + "\n"));
  write_bytes(dir / "plainfile", "x");
  const std::string a = dir / "a.txt.gz", out = dir / "out";
  struct Case { std::vector<std::string> args; std::string message; } cases[] = {
      {{}, "--out DIR is required"},
      {{"--out"}, "--out needs a value"},
      {{"--out", out}, "no input files"},
      {{"--out", out, "--threads", "0", a}, "--threads takes a whole number from 1 to 4096, not \"0\""},
      {{"--out", out, "--val-every", "0", a}, "--val-every takes a whole number from 1 to 1000000000, not \"0\""},
      {{"--out", out, "--min-ply", "-1", a}, "--min-ply takes a whole number from 0 to 1000000, not \"-1\""},
      {{"--out", out, "--min-ply", "4x", a}, "--min-ply takes a whole number from 0 to 1000000, not \"4x\""},
      {{"--out", out, "--bogus", a}, "unknown argument --bogus"},
      {{"--out", out, dir / "missing.txt.xz"}, dir / "missing.txt.xz: cannot read"},
      {{"--out", out, dir / "other"}, dir / "other: cannot read: is a directory"},
      {{"--out", out, a, dir / "other/a.txt.xz"}, "would both write a.*.bin"},
      {{"--out", dir / "plainfile/out", a}, "cannot create the folder " + dir / "plainfile/out"},
  };
  for (const auto& c : cases) {
    const ConvertRun r = convert(c.args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written before the arguments are checked: " << c.message;
  }

  // Inputs that fail part-way leave no outputs behind, and do not stop the other
  // inputs. A compressed file cut inside a stream (what a killed generator leaves)
  // is not a failure: its whole games are converted and the cut is reported.
  std::string garbage;
  for (int i = 0; i < 1001; ++i) garbage += "not a game\n";
  write_bytes(dir / "garbage.txt", game_line(GameOne, 0) + "\n" + garbage + game_line(GameOne, 1002) + "\n");
  const std::string good = xz_stream(game_line(GameOne, 0) + "\n" + game_line(GameTwo, 1) + "\n");
  write_bytes(dir / "cut.txt.xz", good + xz_stream(game_line(GameTwo, 2) + "\n").substr(0, 40));
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x55;
  write_bytes(dir / "damaged.txt.xz", damaged);
  const ConvertRun r = convert({"--out", out, dir / "garbage.txt", dir / "cut.txt.xz", dir / "damaged.txt.xz", a});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(dir / "garbage.txt: more than 1000 malformed lines"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir / "cut.txt.xz:3: xz data cut short; the 2 whole games before the cut are used"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(dir / "damaged.txt.xz:"), std::string::npos) << r.err;
  EXPECT_EQ(summary_value(r.out, "files failed"), 2);
  EXPECT_EQ(summary_value(r.out, "files cut short"), 1);
  // The summary counts what the folder holds: a in full and cut.txt.xz up to its cut.
  EXPECT_EQ(summary_value(r.out, "files converted"), 2);
  EXPECT_EQ(summary_value(r.out, "games read"), 12);
  EXPECT_EQ(summary_value(r.out, "games rejected"), 0);
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("a.", 0) == 0 || name.rfind("cut.", 0) == 0 || name == "convert-summary.txt") << name;
  }
  EXPECT_TRUE(fs::exists(out + "/a.train.bin"));
  EXPECT_GT(fs::file_size(out + "/cut.train.bin") + fs::file_size(out + "/cut.val.bin"), 0u);

  // Only cut files: the run succeeds.
  const ConvertRun cutOnly = convert({"--out", dir / "out2", dir / "cut.txt.xz"});
  EXPECT_EQ(cutOnly.code, 0) << cutOnly.err;
  EXPECT_EQ(summary_value(cutOnly.out, "files cut short"), 1);
}

}  // namespace
}  // namespace Torvane::Test
