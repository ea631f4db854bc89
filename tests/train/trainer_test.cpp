// The train command as a user runs it: a narrower transformer is chosen when a
// run starts, kept by its checkpoint, and a resume or a bad width is refused
// with a message.

#include "train/checkpoint.h"
#include "train/optimiser.h"
#include "train/samples.h"
#include "train/trainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "train/export.h"
#include "train/packed.h"
#include "train/plot.h"
#include "train/zones.h"
#include "train_fixtures.h"

namespace Torvane::Test {
namespace {

using Train::PackedPosition;

// A .bin file of the positions of the test suite's EPD file, scored by the
// count of White's pieces so that the targets differ.
void write_positions(const std::string& path, std::size_t first, std::size_t count) {
  // Each line of the EPD file gives one record. Lines first to first + count - 1 are used, so (0,
  // 60) and (60, 20) give training and validation files that share no line.
  std::ifstream epd(std::string(VELMORA_TEST_DATA) + "/standard.epd");
  std::vector<PackedPosition> records;
  std::string line;
  for (std::size_t n = 0; std::getline(epd, line) && records.size() < count; ++n) {
    if (n < first) continue;
    StateInfo st;
    Position pos;
    // Only the text before the first ';' is the position; a line without one is used whole. The
    // StateInfo is declared before the Position that points to it, so it outlives it.
    pos.set(line.substr(0, line.find(';')), false, &st, nullptr);
    // Sixteen white pieces give 20 * 16 - 200 = 120, ten give 0 and a lone king gives -180.
    records.push_back(Train::pack(pos, 20 * popcount(pos.pieces(WHITE)) - 200, 0, 30));
  }
  std::string bytes(Train::PackedHeaderSize, '\0');
  // The header's count comes from the records gathered, not from the count asked for, so it still
  // matches when the EPD file runs out early.
  const std::uint64_t n = records.size();
  // Magic at byte 0, version at byte 4, record count at byte 8; the rest of the header stays zero.
  std::memcpy(bytes.data(), Train::PackedMagic, 4);
  std::memcpy(bytes.data() + 4, &Train::PackedVersion, 4);
  std::memcpy(bytes.data() + 8, &n, 8);
  bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(PackedPosition));
  write_bytes(path, bytes);
}

// The exit code and everything the command wrote to stderr, where the tests look for its messages.
struct TrainRun {
  int code;
  std::string err;
};

// Runs the command inside the test process. Both captures must be ended before returning, because
// googletest allows only one capture of each stream at a time; the stdout text is dropped.
TrainRun train(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Train::run_train(args);
  testing::internal::GetCapturedStdout();
  return {code, testing::internal::GetCapturedStderr()};
}

TEST(TrainCommand, WidthIsChosenAtTheStartAndKeptByTheRun) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  write_positions(dir / "data/a.train.bin", 0, 60);
  write_positions(dir / "data/a.val.bin", 60, 20);
  const std::vector<std::string> common = {"--data", dir / "data", "--work", dir / "work", "--threads", "2",
                                           "--scale", "400", "--real-rows", "0", "--batch", "32"};
  // Puts a case's own arguments after the common ones.
  auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };

  // Refused before anything is written.
  const struct {
    // 200 lies in the range but is no multiple of 128, while 64 and 2048 fall outside it, hence
    // the two messages. 256 is a valid width, so the last case can only fail on its combination
    // with --king-zones.
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"--width", "200"}, "--width must be a multiple of 128 from 128 to 1024"},
      {{"--width", "64"}, "--width takes a whole number from 128 to 1024, not \"64\""},
      {{"--width", "2048"}, "--width takes a whole number from 128 to 1024, not \"2048\""},
      {{"--width", "256", "--king-zones", "1"}, "--king-zones 1 needs the full width"},
  };
  for (const auto& c : bad) {
    const TrainRun r = train(with(c.args));
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one work folder, so a checkpoint written by any of them would also fail the
    // ones after it.
    EXPECT_FALSE(std::filesystem::exists(dir / "work/checkpoint.bin")) << c.message;
  }

  // This run writes the checkpoint that the resumes below depend on, hence the ASSERT.
  TrainRun r = train(with({"--epochs", "1", "--width", "128"}));
  ASSERT_EQ(r.code, 0) << r.err;
  Train::TrainState st;
  std::string error;
  ASSERT_TRUE(Train::load_checkpoint(st, dir / "work/checkpoint.bin", error)) << error;
  EXPECT_EQ(st.model.dims.half, 128);
  EXPECT_EQ(st.epochsDone, 1);

  // A resume keeps the width; naming another one is refused.
  r = train(with({"--epochs", "2", "--width", "256"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("was started with --width 128"), std::string::npos) << r.err;
  // --epochs is the total for the run and not an addition: the checkpoint holds one epoch, so one
  // more is trained. Passing here also shows that the refused resume left the checkpoint usable.
  r = train(with({"--epochs", "2"}));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(Train::load_checkpoint(st, dir / "work/checkpoint.bin", error)) << error;
  EXPECT_EQ(st.model.dims.half, 128);
  EXPECT_EQ(st.epochsDone, 2);
}


// --init starts a new run from a network file: with a zero learning rate the
// saved parameters are the file's; a file it cannot use is refused before any
// checkpoint is written.
TEST(TrainCommand, InitStartsANewRunFromANetworkFile) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  write_positions(dir / "data/a.train.bin", 0, 60);
  write_positions(dir / "data/a.val.bin", 60, 20);
  // Writes a randomly initialised network of the given width. The stream closes when the lambda
  // returns, so the file is complete before a run opens it.
  auto network = [](int width, const std::string& path) {
    Train::Dims d;
    d.half = width;
    Train::Model m(d);
    m.init(9, true);
    std::ofstream out(path, std::ios::binary);
    Train::QuantStats stats;
    EXPECT_TRUE(Train::write_network(m, "start", out, stats));
  };
  network(128, dir / "n128.nnue");
  network(256, dir / "n256.nnue");
  write_bytes(dir / "junk.nnue", "not a network");
  const std::vector<std::string> common = {"--data", dir / "data", "--work", dir / "work", "--threads", "2",
                                           "--scale", "400", "--real-rows", "0", "--batch", "32",
                                           "--width", "128", "--epochs", "1"};
  auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  // In the expected messages / binds tighter than +, so the path is built first and the text is
  // joined to it.
  const struct {
    std::string file, message;
  } bad[] = {
      {dir / "missing.nnue", "cannot open " + dir / "missing.nnue"},
      {dir / "junk.nnue", dir / "junk.nnue" + ": not a network file"},
  };
  for (const auto& c : bad) {
    const TrainRun r = train(with({"--init", c.file}));
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "work/checkpoint.bin")) << c.message;
  }

  // A wider file is cut down to the lanes its stacks use most.
  TrainRun r = train(with({"--init", dir / "n256.nnue"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // The expected count is 1024 lanes, although the model written to this file was only 256 wide.
  EXPECT_NE(r.err.find("kept the 128 most used of 1024 lanes"), std::string::npos) << r.err;
  Train::TrainState st;
  std::string error;
  ASSERT_TRUE(Train::load_checkpoint(st, dir / "work/checkpoint.bin", error)) << error;
  EXPECT_EQ(st.model.dims.half, 128);
  // Without this the next run would find the checkpoint of the cut-down network in the work folder
  // instead of starting anew.
  std::filesystem::remove_all(dir / "work");

  // A zero learning rate makes the training step change nothing, so what is saved after the epoch
  // must be what --init loaded.
  r = train(with({"--init", dir / "n128.nnue", "--lr", "0"}));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(Train::load_checkpoint(st, dir / "work/epoch-001.params", error)) << error;
  // The reference is read back from the file rather than taken from the model that wrote it, so
  // both sides have been through the same export. Its width must be set to 128 first, and the
  // comparison is exact.
  Train::Dims d;
  d.half = 128;
  Train::Model start(d);
  std::ifstream in(dir / "n128.nnue", std::ios::binary);
  ASSERT_TRUE(Train::read_network(in, start, error)) << error;
  EXPECT_TRUE(st.model.p == start.p);
}

// A teacher's output is blended into the targets: a network taught wholly by
// itself has nothing to learn, while the data's own targets leave a loss.
TEST(TrainCommand, ATeacherNetworkBlendsIntoTheTargets) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  write_positions(dir / "data/a.train.bin", 0, 60);
  write_positions(dir / "data/a.val.bin", 60, 20);
  Train::Dims narrow;
  narrow.half = 128;  // keeps the runs quick
  Train::Model m(narrow);
  m.init(5, true);
  {
    // The inner scope closes the file before any run reads it.
    std::ofstream out(dir / "net.nnue", std::ios::binary);
    Train::QuantStats stats;
    ASSERT_TRUE(Train::write_network(m, "teacher", out, stats));
  }
  // Returns the training loss of one fresh epoch at the given teacher weight. The network starts
  // as the teacher and the learning rate is zero, so only the targets differ between calls.
  auto trainLoss = [&](const std::string& weight) {
    std::filesystem::remove_all(dir / "work");
    const TrainRun r = train({"--data", dir / "data", "--work", dir / "work", "--threads", "2", "--scale", "400",
                              "--batch", "32", "--epochs", "1", "--lr", "0", "--real-rows", "0", "--width",
                              "128", "--init", dir / "net.nnue", "--teacher", dir / "net.nnue",
                              "--teacher-weight", weight});
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream log(dir / "work/log.txt");
    std::string line, last;
    // The loss is taken from the last line of the log.
    while (std::getline(log, line))
      last = line;
    const std::size_t at = last.find("train loss ");
    EXPECT_NE(at, std::string::npos) << last;
    // "train loss " is 11 characters long, and stod stops at the first character after the number.
    // The -1 only avoids a bad substr; the EXPECT above has already failed by then.
    return at == std::string::npos ? -1.0 : std::stod(last.substr(at + 11));
  };
  EXPECT_LT(trainLoss("1"), 1e-6);
  EXPECT_GT(trainLoss("0"), 1e-3);
  // With weight 0.5 the target lies midway between the data's and the network's own output. A
  // distance of 0.2 becomes 0.1, and its square falls from 0.04 to 0.01.
  const double half = trainLoss("0.5");
  EXPECT_NEAR(half, trainLoss("0") / 4, 1e-4) << "half the distance to the teacher, a quarter of the loss";

  // The second file exists but holds packed positions, so it must be refused for its content, not
  // for being absent.
  for (const std::string& bad : {dir / "missing.nnue", dir / "data/a.val.bin"}) {
    std::filesystem::remove_all(dir / "work");
    const TrainRun r = train({"--data", dir / "data", "--work", dir / "work", "--threads", "1", "--scale", "400",
                              "--epochs", "1", "--teacher", bad});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "work/checkpoint.bin"));
  }
}

// A number that follows `key` on the last line of a run's log that has it.
double logged(const std::string& workDir, const std::string& key) {
  std::ifstream log(workDir + "/log.txt");
  std::string line;
  double value = -1;
  while (std::getline(log, line))
    if (const std::size_t at = line.find(key); at != std::string::npos)
      value = std::stod(line.substr(at + key.size()));
  return value;
}

std::vector<Train::TrainingRow> csv_rows(const std::string& workDir) {
  std::vector<Train::TrainingRow> rows;
  std::string error;
  EXPECT_TRUE(Train::parse_training_csv(read_bytes(workDir + "/training.csv"), rows, error)) << error;
  return rows;
}

void write_net(const Train::Model& m, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  Train::QuantStats stats;
  EXPECT_TRUE(Train::write_network(m, "test", out, stats));
}

// Without flags a run from a network file gets the recipe of the default
// network and one from random weights the first stage's schedule; each flag
// overrides its default.
TEST(TrainOptions, DefaultsAreTheRecipeAndFlagsOverrideThem) {
  const std::vector<std::string> need = {"--data", "d", "--work", "w"};
  const struct {
    std::vector<std::string> args;
    bool fromNetwork;
    int epochs;
    float lr;
  } schedules[] = {
      {{}, false, 4, 1e-3f},
      {{}, true, 2, 2e-4f},
      {{"--epochs", "7", "--lr", "0.01"}, true, 7, 0.01f},
      {{"--lr", "0"}, false, 4, 0.0f},
  };
  for (const auto& c : schedules) {
    std::vector<std::string> args = need;
    args.insert(args.end(), c.args.begin(), c.args.end());
    Train::TrainCommand cmd;
    std::string error;
    ASSERT_TRUE(Train::parse_train_command(args, cmd, error)) << error;
    cmd.resolve(c.fromNetwork);
    EXPECT_EQ(cmd.config.epochs, c.epochs);
    EXPECT_FLOAT_EQ(cmd.config.lr, c.lr);
  }

  // The rest of run C7S's command (nets/HISTORY.md), its scale fitted.
  Train::TrainCommand cmd;
  std::string error;
  ASSERT_TRUE(Train::parse_train_command(need, cmd, error)) << error;
  const Train::TrainConfig& d = cmd.config;
  EXPECT_FLOAT_EQ(d.lrDecay, 0.7f);
  EXPECT_FLOAT_EQ(d.lambda, 0.85f);
  EXPECT_FLOAT_EQ(d.realRows, 0.5f);
  EXPECT_EQ(d.valPositions, 100000u);
  EXPECT_EQ(d.scale, 0.0f);
  EXPECT_TRUE(d.kingZones);
  EXPECT_EQ(cmd.kingZones, -1) << "not given: a resumed run keeps its own";

  std::vector<std::string> args = need;
  for (const char* a : {"--lr-decay", "0.5", "--lambda", "1", "--scale", "400", "--real-rows", "0", "--val",
                        "7", "--king-zones", "0", "--csv-every", "0"})
    args.push_back(a);
  ASSERT_TRUE(Train::parse_train_command(args, cmd, error)) << error;
  EXPECT_FLOAT_EQ(cmd.config.lrDecay, 0.5f);
  EXPECT_FLOAT_EQ(cmd.config.lambda, 1.0f);
  EXPECT_FLOAT_EQ(cmd.config.scale, 400.0f);
  EXPECT_FLOAT_EQ(cmd.config.realRows, 0.0f);
  EXPECT_EQ(cmd.config.valPositions, 7u);
  EXPECT_EQ(cmd.kingZones, 0);
  EXPECT_EQ(cmd.config.csvSeconds, 0.0);
}

// One table gives the parser its flags and ranges and writes the usage text
// and the table in train/README.md, so none of them can leave an option out.
TEST(TrainOptions, TheParserUsageAndReadmeShareOneTable) {
  const std::vector<std::string> need = {"--data", "d", "--work", "w"};
  for (const Train::TrainOption& o : Train::train_options()) {
    const bool isText = o.lo == 0 && o.hi == 0;
    std::vector<std::string> args = need;
    if (o.name != "--data" && o.name != "--work") {
      char lo[32];
      std::snprintf(lo, sizeof lo, "%g", o.lo);
      args.insert(args.end(), {o.name, isText ? std::string("x") : std::string(lo)});
    }
    Train::TrainCommand cmd;
    std::string error;
    EXPECT_TRUE(Train::parse_train_command(args, cmd, error)) << o.name << ": " << error;
    if (!isText) {
      args.back() = std::to_string(o.hi * 2 + 1);
      EXPECT_FALSE(Train::parse_train_command(args, cmd, error)) << o.name << " above its range";
      EXPECT_EQ(error.rfind(o.name + " takes a", 0), 0u) << error;
    }
  }

  const struct {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"--data", "d"}, "--data and --work are both needed"},
      {{"--data", "d", "--work", "w", "--bogus", "1"}, "unknown argument --bogus"},
      {{"--data", "d", "--work", "w", "--lr"}, "--lr needs a value"},
      {{"--data", "d", "--work", "w", "--king-zones", "2"}, "--king-zones takes a whole number from 0 to 1"},
  };
  for (const auto& c : bad) {
    Train::TrainCommand cmd;
    std::string error;
    EXPECT_FALSE(Train::parse_train_command(c.args, cmd, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("--teacher-weight X"), std::string::npos) << "the whole usage follows";
  }

  // Through the stream itself: the in-process engine of the generator's tests
  // takes std::cout's buffer for good.
  std::ostringstream out;
  std::streambuf* const was = std::cout.rdbuf(out.rdbuf());
  EXPECT_EQ(Train::run_train({"--help"}), 0);
  std::cout.rdbuf(was);
  const std::string help = out.str();
  for (const Train::TrainOption& o : Train::train_options())
    EXPECT_NE(help.find("  " + o.name + " " + o.value + " "), std::string::npos) << o.name;

  // train/README.md's train section carries the table as the code writes it.
  const std::string readme = read_bytes(std::string(VELMORA_SOURCE_DIR) + "/train/README.md");
  const std::size_t section = readme.find("\n### train\n");
  ASSERT_NE(section, std::string::npos);
  const std::string table = Train::train_options_markdown();
  EXPECT_NE(readme.find(table, section), std::string::npos)
      << "train/README.md's table of the train options should read:\n" << table;
}

// --init takes a network trained with king zones, as the default network is:
// its rows repeat over each zone's buckets, and training on with zones (the
// default) computes exactly what the file does. A network with rows per king
// bucket is refused unless the zones are turned off.
TEST(TrainCommand, InitFromAZoneNetworkTrainsWhatTheFileComputes) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  write_positions(dir / "data/a.train.bin", 0, 40);
  write_positions(dir / "data/a.val.bin", 40, 40);
  Train::Model m;
  m.init(11);  // random real rows in every bucket
  for (std::size_t i = 0; i < std::size_t(m.dims.inputs) * m.dims.buckets; ++i)
    m.p[m.layout.psqW + i] = 0.001f * float(i % 97);
  write_net(m, dir / "buckets.nnue");
  Train::spread_zones(m, Train::king_zones());
  write_net(m, dir / "zones.nnue");

  auto run = [&](const std::string& work, const std::string& net, std::vector<std::string> more) {
    std::vector<std::string> args = {"--data", dir / "data", "--work", dir / work, "--threads", "2", "--scale",
                                     "400", "--batch", "64", "--epochs", "1", "--lr", "0", "--init", dir / net};
    args.insert(args.end(), more.begin(), more.end());
    return train(args);
  };
  TrainRun r = run("z", "zones.nnue", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("per king zone"), std::string::npos) << r.err;
  Train::TrainState st;
  std::string error;
  ASSERT_TRUE(Train::load_checkpoint(st, dir / "z/epoch-001.params", error)) << error;
  Train::Model file;
  std::ifstream in(dir / "zones.nnue", std::ios::binary);
  ASSERT_TRUE(Train::read_network(in, file, error)) << error;
  EXPECT_TRUE(st.model.p == file.p) << "the saved parameters are the file's";
  r = run("b", "zones.nnue", {"--king-zones", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const double zoned = logged(dir / "z", "validation loss "), plain = logged(dir / "b", "validation loss ");
  EXPECT_GT(plain, 0);
  EXPECT_NEAR(zoned, plain, 1e-6) << "trained through the zones, the network computes what the file does";

  r = run("refused", "buckets.nnue", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--king-zones 0 trains it per king bucket"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "refused/checkpoint.bin"));

  // The shipped default network is such a file.
  for (const auto& f : std::filesystem::directory_iterator(std::string(VELMORA_SOURCE_DIR) + "/nets")) {
    if (f.path().extension() != ".nnue")
      continue;
    Train::Model net;
    std::ifstream nin(f.path(), std::ios::binary);
    ASSERT_TRUE(Train::read_network(nin, net, error)) << f.path() << ": " << error;
    EXPECT_TRUE(!net.real_rows_nonzero() || Train::rows_follow_zones(net, Train::king_zones())) << f.path();
  }
}

// A resumed run keeps how it started: the learning rate and epochs of a run
// from a network file without --init given again, and a run without king
// zones (one from before they were the default included) keeps none.
TEST(TrainCommand, AResumedRunKeepsHowItStarted) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  write_positions(dir / "data/a.train.bin", 0, 60);
  write_positions(dir / "data/a.val.bin", 60, 20);
  Train::Dims narrow;
  narrow.half = 128;
  Train::Model m(narrow);
  m.init(5, true);
  write_net(m, dir / "n128.nnue");
  const std::vector<std::string> common = {"--data", dir / "data", "--work", dir / "work", "--threads", "2",
                                           "--scale", "400", "--batch", "32", "--width", "128"};
  auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  TrainRun r = train(with({"--init", dir / "n128.nnue", "--epochs", "1"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("per king bucket"), std::string::npos) << "a narrower width has no zones: " << r.err;
  r = train(with({}));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Train::TrainingRow> rows = csv_rows(dir / "work");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].epoch, 2) << "the two epochs of a run from a network, not four";
  EXPECT_FLOAT_EQ(float(rows[0].lr), 2e-4f);
  EXPECT_FLOAT_EQ(float(rows[1].lr), 2e-4f * 0.7f);

  // Full width: a new run has zones unless told otherwise, a resumed one
  // keeps what it had, and a run that kept no record had none.
  std::filesystem::remove_all(dir / "work");
  const std::vector<std::string> full = {"--data", dir / "data", "--work", dir / "work", "--threads", "2",
                                         "--scale", "400", "--batch", "64", "--real-rows", "0"};
  auto fullWith = [&full](std::vector<std::string> more) {
    more.insert(more.begin(), full.begin(), full.end());
    return more;
  };
  r = train(fullWith({"--epochs", "1"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("per king zone"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir / "work/king-zones.txt"), "1\n");
  std::filesystem::remove_all(dir / "work");
  r = train(fullWith({"--epochs", "1", "--king-zones", "0"}));
  ASSERT_EQ(r.code, 0) << r.err;
  std::filesystem::remove(dir / "work/king-zones.txt");
  std::filesystem::remove(dir / "work/started-from.txt");
  r = train(fullWith({"--epochs", "2", "--king-zones", "1"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("was started with --king-zones 0"), std::string::npos) << r.err;
  r = train(fullWith({"--epochs", "2"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("per king bucket"), std::string::npos) << r.err;
  rows = csv_rows(dir / "work");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FLOAT_EQ(float(rows[1].lr), 1e-3f * 0.7f) << "a run from random weights, as the command says";
  EXPECT_EQ(read_bytes(dir / "work/started-from.txt"), "random weights\n") << "and kept from now on";
}

// training.csv: a row per stretch of batches and one at each epoch end with
// its validation loss, positions seen counted over the whole run. A resumed
// run drops the rows past its checkpoint and goes on from there, so no
// stretch is there twice; a new run starts the file afresh.
TEST(TrainFigures, RowsGoOnFromTheCheckpointOfAResumedRun) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  write_positions(dir / "data/a.train.bin", 0, 60);
  write_positions(dir / "data/a.val.bin", 60, 20);
  auto run = [&](const std::string& work, int epochs) {
    return train({"--data", dir / "data", "--work", dir / work, "--threads", "1", "--scale", "400", "--batch",
                  "32", "--width", "128", "--csv-every", "0", "--epochs", std::to_string(epochs)});
  };
  auto positions = [](const std::vector<Train::TrainingRow>& rows) {
    std::vector<std::uint64_t> p;
    for (const auto& r : rows)
      p.push_back(r.positions);
    return p;
  };
  // Two batches an epoch, of 32 and 28 positions.
  TrainRun r = run("a", 2);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Train::TrainingRow> rows = csv_rows(dir / "a");
  ASSERT_EQ(positions(rows), (std::vector<std::uint64_t>{32, 60, 92, 120}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].epoch, int(i / 2 + 1));
    EXPECT_EQ(rows[i].batch, int(i % 2 + 1));
    EXPECT_GT(rows[i].trainLoss, 0);
    EXPECT_EQ(std::isnan(rows[i].valLoss), i % 2 == 0) << "validation loss at epoch ends only";
    EXPECT_GT(rows[i].rate, 0);
  }
  EXPECT_NEAR(rows[3].valLoss, logged(dir / "a", "validation loss "), 1e-6) << "the log's, to its 6 decimals";
  std::string svg = read_bytes(dir / "a/training.svg");
  std::size_t points = 0;
  for (std::size_t at = 0; (at = svg.find("<circle class=\"validation\"", at)) != std::string::npos; ++at)
    ++points;
  EXPECT_EQ(points, 2u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  // Stopped inside epoch 2 after a checkpoint at its first batch: the row of
  // that checkpoint stays, the rows written after it go.
  r = run("b", 1);
  ASSERT_EQ(r.code, 0) << r.err;
  write_bytes(dir / "b/progress.txt", "32\n");
  {
    std::ofstream csv(dir / "b/training.csv", std::ios::app);
    csv << "2,1,92,0.5,,0.0007,100,40\n2,2,120,0.5,0.5,0.0007,100,50\n3,1,152,0.5,,0.00049,100,60\n";
  }
  r = run("b", 2);
  ASSERT_EQ(r.code, 0) << r.err;
  rows = csv_rows(dir / "b");
  ASSERT_EQ(positions(rows), (std::vector<std::uint64_t>{32, 60, 92, 120}));
  EXPECT_EQ(rows[2].trainLoss, 0.5) << "the kept row";
  EXPECT_NE(rows[3].trainLoss, 0.5) << "trained again";
  EXPECT_EQ(rows[3].epoch, 2);
  EXPECT_FALSE(std::isnan(rows[3].valLoss));
  EXPECT_GE(rows[3].seconds, 40) << "training time goes on from the kept row";

  // A file it cannot read is put aside; a new run starts afresh.
  write_bytes(dir / "b/training.csv", "not a table\n");
  r = run("b", 3);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_bytes(dir / "b/training.csv.old"), "not a table\n");
  EXPECT_EQ(positions(csv_rows(dir / "b")), (std::vector<std::uint64_t>{152, 180}));
  std::filesystem::remove(dir / "b/checkpoint.bin");
  r = run("b", 1);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(positions(csv_rows(dir / "b")), (std::vector<std::uint64_t>{32, 60}));
}

}  // namespace
}  // namespace Torvane::Test
