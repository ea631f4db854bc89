/*
 * Runs the train and fit commands, from their option table to the finished epochs. One table feeds
 * the usage text, the README text and the range checks, so the three agree. run_train parses the
 * command, loads the positions, then either resumes from the checkpoint or sets up a new run, and
 * loops over epochs of shuffled batches. The working directory carries the state between runs:
 * small text files beside the checkpoint hold what the checkpoint is not asked for, namely the
 * progress within an epoch, the king zones and how the run started.
 */
#include "train/trainer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "eval/nnue/nnue_architecture.h"
#include "train/checkpoint.h"
#include "train/cli.h"
#include "train/narrow.h"
#include "train/network_file.h"
#include "train/optimiser.h"
#include "train/parallel.h"
#include "train/plot.h"
#include "train/replace_file.h"
#include "train/samples.h"
#include "train/zones.h"
#include "util/duration.h"

namespace Torvane::Train {

// ---------------------------------------------------------------------------
// Command lines

namespace {

// Seconds on the steady clock, which a change of the system time does not move.
double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Positions of the current epoch already trained when the last checkpoint was
// taken (0 at an epoch boundary).
std::size_t read_progress(const std::string& dir) {
  std::ifstream in(dir + "/progress.txt");
  std::size_t n = 0;
  return (in >> n) ? n : 0;
}

// Counted in positions; run_train divides by the batch size to find the batch to go on from.
void write_progress(const std::string& dir, std::size_t positions) {
  std::ofstream(dir + "/progress.txt", std::ios::trunc) << positions << "\n";
}

// Whether a run kept its real rows per king zone: fixed when the run starts.
int read_zones(const std::string& dir) {
  std::ifstream in(dir + "/king-zones.txt");
  int z = -1;
  // -1 means no record, which run_train treats as a run without zones.
  return (in >> z) ? z : -1;
}

// Whether a run started from a network file (1) or from random weights (0),
// which its learning rate and epochs default by; -1 for a run that kept no
// record of it.
int read_start(const std::string& dir) {
  std::ifstream in(dir + "/started-from.txt");
  std::string word;
  if (!(in >> word))
    return -1;
  // The first word alone decides, so the file name after "init" may hold anything.
  return word == "init" ? 1 : word == "random" ? 0 : -1;
}

// The first word written here is what read_start matches; the rest is for people.
void write_start(const std::string& dir, const std::string& initFile) {
  std::ofstream(dir + "/started-from.txt", std::ios::trunc)
      << (initFile.empty() ? std::string("random weights") : "init " + initFile) << "\n";
}

// The rows of a run's training.csv up to `upTo` positions, and the file
// rewritten to hold just them: a resumed run trains again what came after its
// checkpoint, and those rows would be there twice. A new run (upTo 0) starts
// the file afresh; one it cannot read is kept beside as training.csv.old.
std::vector<TrainingRow> start_csv(const std::string& path, std::uint64_t upTo, bool resumed) {
  std::vector<TrainingRow> rows;
  if (resumed && std::filesystem::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (parse_training_csv(text.str(), rows, error)) {
      // With a checkpoint at 2000000 positions, the row of 2000000 stays and one of 2100000 goes,
      // since that stretch is trained again.
      rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const TrainingRow& r) { return r.positions > upTo; }),
                 rows.end());
    } else {
      std::cerr << path << ": " << error << "; it goes on in a new file, the old one is " << path << ".old\n";
      std::error_code ec;
      // The error_code form does not throw, so a failed rename cannot end the run.
      std::filesystem::rename(path, path + ".old", ec);
      rows.clear();
    }
  }
  // The figures are a record beside the run: a file that cannot be written is
  // reported, and training goes on.
  std::string error;
  const bool written = replace_file(path, std::ios::out, [&rows](std::ostream& out) {
    out << TrainingCsvHeader << "\n";
    for (const TrainingRow& r : rows)
      out << csv_line(r) << "\n";
  }, error);
  if (!written)
    std::cerr << path << ": " << error << "\n";
  return rows;
}

}  // namespace

int run_fit(const std::vector<std::string>& args) {
  Args o(Cli::CommandLine("velmora-train fit --data DIR",
                          "The win-probability scale that fits the results to the scores.\n",
                          {{"--data", "DIR", "required", "the *.train.bin files of convert"}}),
         args);
  const std::string data = o.text("--data");
  // Help comes before the check for --data, so that it can be asked for alone.
  if (o.help()) {
    std::cout << o.usage();
    return 0;
  }
  // The missing option is reported only when parsing found nothing else, which leaves an earlier
  // error as the message.
  if (o.ok() && data.empty()) o.fail("--data DIR is required");
  if (!o.ok()) {
    std::cerr << o.error();
    return 1;
  }
  std::vector<PackedPosition> train;
  std::string error;
  if (!load_packed(data, "train", train, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  const float k = fit_scale(train);
  // The count is of every position loaded, while the fit reads at most the default limit of
  // fit_scale.
  std::cout << "positions " << train.size() << "\nfitted scale " << k << " centipawns\n";
  return 0;
}

namespace {

// A network file into `m`, or a message naming the file.
bool read_network_file(const std::string& path, Model& m) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    return false;
  }
  std::string error;
  if (!read_network(in, m, error)) {
    std::cerr << path << ": " << error << "\n";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Formats a default for the usage text: 30.0 shows as 30. From a million on, %g switches to an
// exponent, so 1000000 would show as 1e+06.
std::string shown(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

// Looks a flag up by its exact name. The throw marks a mistake in the program, a flag read but not
// listed, and not a mistake of the user.
const TrainOption& train_option(const std::string& name) {
  for (const TrainOption& o : train_options())
    if (o.name == name)
      return o;
  // Every flag the parser reads is in the table: the usage and README are made from it.
  throw std::logic_error("the train command's option table has no " + name);
}

}  // namespace

const std::vector<TrainOption>& train_options() {
  using D = TrainDefaults;
  constexpr int Step = Eval::NNUE::LaneStep, Full = Eval::NNUE::HalfDimensions;
  // Built once, at the first call, so references into it stay valid. Each row holds flag, value
  // name, lowest and highest value, default as text, help, and whether it is a new run's setting.
  // The bounds 0, 0 of the text options are not read. The default column is for display: the value
  // used when a flag is absent is the fallback passed in parse_train_command, or the choice made
  // in resolve.
  static const std::vector<TrainOption> options = {
      {"--data", "DIR", 0, 0, "required", "the *.train.bin and *.val.bin files of convert"},
      {"--work", "DIR", 0, 0, "required", "checkpoints, parameters, log and figures; a run resumes from here"},
      {"--init", "FILE.nnue", 0, 0, "none: random weights", "starts the run from a network file", true},
      {"--epochs", "N", 1, 100000,
       shown(D::EpochsFromNetwork) + " with --init, else " + shown(D::EpochsFromScratch),
       "epochs in all, a resumed run's done ones included"},
      {"--lr", "X", 0, 1, shown(D::LrFromNetwork) + " with --init, else " + shown(D::LrFromScratch),
       "learning rate of the first epoch"},
      {"--lr-decay", "X", 0, 1, shown(D::LrDecay), "learning-rate multiplier per epoch"},
      {"--batch", "N", 1, 1 << 20, shown(D::Batch), "positions per step"},
      {"--lambda", "X", 0, 1, shown(D::Lambda), "weight of the search score against the game result", true},
      {"--scale", "CP", 0, 100000, D::Scale == 0 ? "0: fitted to the data" : shown(D::Scale),
       "win-probability scale in centipawns", true},
      {"--real-rows", "X", 0, 1, shown(D::RealRows),
       "learning-rate multiplier of the king-bucket rows; 0: shared rows alone"},
      {"--king-zones", "0|1", 0, 1, shown(D::KingZones) + ", 0 with a narrower --width",
       "real rows per king zone instead of per king bucket", true},
      {"--val", "N", 0, 1 << 30, shown(D::Val), "validation positions evaluated each epoch"},
      {"--epoch-positions", "N", 0, 2000000000, "0: the whole training set", "positions per epoch"},
      {"--quantise-from", "EPOCH", 0, 100000, "0: never", "first quantisation-aware epoch"},
      {"--width", "N", Step, Full, std::to_string(Full),
       "transformer lanes trained, a multiple of " + std::to_string(Step), true},
      {"--teacher", "FILE.nnue", 0, 0, "none", "a network blended into every training target"},
      {"--teacher-weight", "X", 0, 1, shown(D::TeacherWeight), "the teacher's share of the target"},
      {"--threads", "N", 1, 1024, "all cores", "threads"},
      {"--seed", "N", 0, 1 << 30, shown(D::Seed), "seed of the random start and of the shuffles"},
      {"--csv-every", "SECONDS", 0, 86400, shown(D::CsvSeconds),
       "time between rows of WORK/training.csv; 0: a row per batch"},
  };
  return options;
}

// Footnote of the options a run takes when it starts.
constexpr const char* StartOnly = "a new run's setting: a resumed run keeps its own";

// Builds the parser's table from train_options; the star put after a help text refers to the
// StartOnly footnote that the callers add below.
Cli::CommandLine train_command_line() {
  std::vector<Cli::Option> table;
  for (const TrainOption& o : train_options())
    table.push_back({o.name, o.value, o.fallback, o.help + (o.startOnly ? " *" : "")});
  return Cli::CommandLine(
      "velmora-train train --data DIR --work DIR [OPTION VALUE]...",
      "Trains the network; the same command again resumes the run from WORK/checkpoint.bin.\n"
      "A run from --init FILE.nnue follows the recipe of the default network; one from\n"
      "random weights is a network's first stage, which later runs go on from with --init.\n",
      table);
}

std::string train_usage() { return train_command_line().usage() + "* " + StartOnly + "\n"; }

// The backslash keeps Markdown from reading the star as a list mark.
std::string train_options_markdown() { return train_command_line().markdown() + "\n\\* " + StartOnly + ".\n"; }

// Called by run_train once it knows how the run started, which for a resumed run is read from the
// working directory and so cannot be settled while parsing. An explicit flag wins over both
// defaults. The tests differ because 0 is a rate the table allows, while epochs start at 1.
void TrainCommand::resolve(bool fromNetwork) {
  using D = TrainDefaults;
  config.epochs = epochs > 0 ? epochs : fromNetwork ? D::EpochsFromNetwork : D::EpochsFromScratch;
  config.lr = float(lr >= 0 ? lr : fromNetwork ? D::LrFromNetwork : D::LrFromScratch);
}

bool parse_train_command(const std::vector<std::string>& args, TrainCommand& cmd, std::string& error) {
  // The fallbacks below are read from this fresh config, so a reused cmd must not bring values
  // from an earlier parse.
  cmd = TrainCommand{};
  // Looked for before anything is parsed, so help is given even beside wrong or missing arguments.
  if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
      args.end()) {
    cmd.help = true;
    return true;
  }
  Args o(train_command_line(), args);
  auto text = [&](const std::string& name) {
    // Called for its throw alone: a text option has no range to fetch, but must still be in the
    // table.
    train_option(name);
    return o.text(name, "");
  };
  auto integer = [&](const std::string& name, int fallback) {
    const TrainOption& t = train_option(name);
    return o.integer(name, fallback, int(t.lo), int(t.hi));
  };
  auto real = [&](const std::string& name, double fallback) {
    const TrainOption& t = train_option(name);
    return o.real(name, fallback, t.lo, t.hi);
  };
  TrainConfig& c = cmd.config;
  c.dataDir = text("--data");
  c.workDir = text("--work");
  cmd.initFile = text("--init");
  // -1 lies outside the table's range and marks a flag that was not given. The same mark serves
  // --lr, --king-zones and --width, where run_train must tell a chosen value from a default.
  cmd.epochs = integer("--epochs", -1);
  cmd.lr = real("--lr", -1);
  c.lrDecay = float(real("--lr-decay", c.lrDecay));
  c.batchSize = integer("--batch", c.batchSize);
  c.lambda = float(real("--lambda", c.lambda));
  c.scale = float(real("--scale", c.scale));
  c.realRows = float(real("--real-rows", c.realRows));
  cmd.kingZones = integer("--king-zones", -1);
  c.valPositions = std::size_t(integer("--val", int(c.valPositions)));
  // The table's upper bound of 2000000000 still fits a 32-bit int, through which the value passes.
  c.epochPositions = std::size_t(integer("--epoch-positions", 0));
  c.quantiseFrom = integer("--quantise-from", 0);
  cmd.width = integer("--width", -1);
  c.teacherFile = text("--teacher");
  c.teacherWeight = float(real("--teacher-weight", c.teacherWeight));
  c.threads = integer("--threads", int(std::thread::hardware_concurrency()));
  c.seed = std::uint64_t(integer("--seed", int(c.seed)));
  c.csvSeconds = real("--csv-every", c.csvSeconds);
  // Checked once after every option has been read, because the reads themselves also check the
  // ranges.
  if (!o.ok()) {
    error = o.error() + "* " + StartOnly + "\n";
    return false;
  }
  // Widths in the steps the engine computes its lanes in, up to the file's width.
  constexpr int Step = Eval::NNUE::LaneStep, Full = Eval::NNUE::HalfDimensions;
  // The range was checked with the table; this adds the step. An absent width is -1 and passes.
  if (cmd.width > 0 && cmd.width % Step != 0) {
    error = "--width must be a multiple of " + std::to_string(Step) + " from " + std::to_string(Step) + " to " +
            std::to_string(Full);
    return false;
  }
  if (c.dataDir.empty() || c.workDir.empty()) {
    error = "--data and --work are both needed\n" + train_usage();
    return false;
  }
  return true;
}

// The order of the stages matters: the working directory and data first, then the teacher, then
// the model, either from the checkpoint or new, and only then the zones, the stepper and the
// figures, which depend on the model's size and on where the run stands. Returns 0 when all epochs
// are done and 1 on an error that stops the run.
int run_train(const std::vector<std::string>& args) {
  TrainCommand cmd;
  std::string error;
  if (!parse_train_command(args, cmd, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (cmd.help) {
    std::cout << train_usage() << std::flush;
    return 0;
  }
  TrainConfig& c = cmd.config;
  const std::string& initFile = cmd.initFile;
  const int zonesGiven = cmd.kingZones, widthGiven = cmd.width;
  std::error_code ec;
  // The error is not looked at here; the check below decides, and it accepts a directory that was
  // there before.
  std::filesystem::create_directories(c.workDir, ec);
  if (!std::filesystem::is_directory(c.workDir, ec)) {
    std::cerr << "cannot create the working directory " << c.workDir << "\n";
    return 1;
  }

  std::vector<PackedPosition> train, val;
  if (!load_packed(c.dataDir, "train", train, error) || !load_packed(c.dataDir, "val", val, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  // An empty validation set is allowed and leaves its loss blank, but without training positions
  // there is no batch to form.
  if (train.empty()) {
    std::cerr << "no training positions in " << c.dataDir << "\n";
    return 1;
  }
  std::cerr << "training positions " << train.size() << ", validation positions " << val.size() << "\n";

  // The teacher is read at full width, whatever the student's.
  std::optional<Model> teacher;
  if (!c.teacherFile.empty()) {
    teacher.emplace(Dims{});
    if (!read_network_file(c.teacherFile, *teacher))
      return 1;
    // Set from the loaded weights, so it has to follow the reading of the file.
    teacher->realRowsUsed = teacher->real_rows_nonzero();
    teacher->set_quantised(true);  // rounded as the engine computes it
    std::cerr << "teacher " << c.teacherFile << " with weight " << c.teacherWeight << "\n";
  }

  const std::string checkpoint = c.workDir + "/checkpoint.bin";
  const std::string logPath = c.workDir + "/log.txt";
  TrainState st;
  std::size_t resumeAt = 0;  // position within the epoch of a checkpoint taken mid-epoch
  // The checkpoint's presence alone decides between resuming and starting. A run stopped before
  // its first save therefore starts again from the beginning.
  const bool resumed = std::filesystem::exists(checkpoint);
  if (resumed) {
    if (!load_checkpoint(st, checkpoint, error)) {
      std::cerr << error << "\n";
      return 1;
    }
    resumeAt = read_progress(c.workDir);
    const int zonesThen = std::max(0, read_zones(c.workDir));
    // A flag that contradicts the run is refused instead of being ignored; without the flag the
    // recorded choice is taken.
    if (zonesGiven >= 0 && zonesGiven != zonesThen) {
      std::cerr << "the run in " << c.workDir << " was started with --king-zones " << zonesThen << "\n";
      return 1;
    }
    c.kingZones = zonesThen == 1;
    // The width needs no file of its own, as the checkpoint's model carries it.
    if (widthGiven > 0 && widthGiven != st.model.dims.half) {
      std::cerr << "the run in " << c.workDir << " was started with --width " << st.model.dims.half << "\n";
      return 1;
    }
    // The learning rate and epochs default by how the run started; a run
    // from before that was kept is taken to have started as the command says,
    // and keeps that from now on.
    const int startedFrom = read_start(c.workDir);
    // For example, a run started with --init and resumed without that flag still gets the defaults
    // of a network start, because the record is asked first.
    cmd.resolve(startedFrom >= 0 ? startedFrom == 1 : !initFile.empty());
    if (startedFrom < 0)
      write_start(c.workDir, initFile);
    // Scale and lambda are shown from the checkpoint, since a resumed run trains with those and
    // does not read --scale or --lambda again.
    std::cerr << "resuming from " << checkpoint << " after epoch " << st.epochsDone
              << (resumeAt ? " and " + std::to_string(resumeAt) + " positions of the next" : std::string())
              << " (scale " << st.scale << ", lambda " << st.lambda << ")\n";
  } else {
    // True only for a width below the full one; asking for the full width by number counts as not
    // narrow.
    const bool narrow = widthGiven > 0 && widthGiven < Dims{}.half;
    if (narrow && zonesGiven == 1) {
      std::cerr << "--king-zones 1 needs the full width\n";
      return 1;
    }
    // An explicit flag decides; otherwise the default applies, switched off for a narrow model,
    // since the zones work on the full width.
    c.kingZones = zonesGiven >= 0 ? zonesGiven == 1 : TrainDefaults::KingZones == 1 && !narrow;
    cmd.resolve(!initFile.empty());
    if (widthGiven > 0) {
      Dims d;
      d.half = widthGiven;
      // The state is made again at the chosen size before any weights go in, because its dims
      // later tell whether a network file has to be narrowed.
      st = TrainState(d);
    }
    if (!initFile.empty()) {
      // Go on from a network file: its data need not exist any more.
      Model wide{Dims{}};
      if (!read_network_file(initFile, wide))
        return 1;
      if (st.model.dims.half < wide.dims.half) {
        // Keep the lanes that matter most on real positions (narrow.h).
        const std::vector<PackedPosition>& from = val.empty() ? train : val;
        std::vector<Sample> samples(std::min<std::size_t>(from.size(), 20000));
        for (std::size_t i = 0; i < samples.size(); ++i)
          make_sample(from[i], c.scale > 0 ? c.scale : 400.0f, c.lambda, samples[i]);
        const LaneStats stats(wide, samples);
        st.model = narrow_model(wide, stats, lanes_to_keep(wide, stats, st.model.dims.half));
        // Each model needs a work area of its own size. The loop below compares both outputs on
        // the same samples and reports the mean difference; it does not stop the run, however
        // large that is.
        Work ww(wide.dims), wn(st.model.dims);
        double diff = 0;
        for (const Sample& s : samples)
          diff += std::abs(double(forward(wide, s, ww)) - double(forward(st.model, s, wn)));
        std::cerr << "kept the " << st.model.dims.half << " most used of " << wide.dims.half
                  << " lanes: mean |difference| " << diff / double(std::max<std::size_t>(1, samples.size()))
                  << " internal units on " << samples.size() << " positions\n";
      } else
        st.model = std::move(wide);
      // A file trained with zones repeats each zone's rows over its buckets:
      // those rows are its zone's real rows, with the shared rows zero, which
      // computes the same and trains the same (Adam's steps do not depend on
      // how a row's value is split between the two).
      if (c.kingZones && st.model.real_rows_nonzero() && !rows_follow_zones(st.model, king_zones())) {
        std::cerr << "--king-zones 1 needs a network whose king buckets share their rows, or whose king zones do ("
                  << initFile << "); --king-zones 0 trains it per king bucket\n";
        return 1;
      }
      std::cerr << "starting from " << initFile << "\n";
    } else {
      // King zones start from the shared rows too: each zone then learns only
      // how it differs from them.
      st.model.init(c.seed, c.realRows == 0 || c.kingZones);
    }
    // Written for every new run, with or without zones, so that a resumed one finds the choice
    // instead of relying on the flag.
    std::ofstream(c.workDir + "/king-zones.txt", std::ios::trunc) << (c.kingZones ? 1 : 0) << "\n";
    write_start(c.workDir, initFile);
    // Adam's two moments have one entry per parameter and start at zero. They are sized here
    // because the steps above may have replaced the model with one of another size.
    st.opt.m.assign(st.model.p.size(), 0.0f);
    st.opt.v.assign(st.model.p.size(), 0.0f);
    // Fixed for the whole run from here on: it is saved with the state, and targets made under
    // different scales would not be comparable.
    st.scale = c.scale > 0 ? c.scale : fit_scale(train);
    st.lambda = c.lambda;
    std::cerr << (c.scale > 0 ? "scale " : "fitted scale ") << st.scale << " centipawns, lambda " << st.lambda
              << "\n";
    // Appended, so a directory used again keeps the lines of earlier starts.
    std::ofstream(logPath, std::ios::app) << "start: positions " << train.size() << " val " << val.size()
                                          << " scale " << st.scale << " lambda " << st.lambda << " epochs "
                                          << c.epochs << " lr " << c.lr << " decay " << c.lrDecay << " batch "
                                          << c.batchSize
                                          << " real rows " << c.realRows << " king zones "
                                          << (c.kingZones ? 1 : 0) << " width " << st.model.dims.half
                                          << (initFile.empty() ? std::string() : " init " + initFile)
                                          << (c.teacherFile.empty() ? std::string()
                                                                    : " teacher " + c.teacherFile + " weight " +
                                                                          std::to_string(c.teacherWeight))
                                          << "\n";
  }

  // A multiplier of 0 stops the real rows from learning, but rows that came nonzero from a file
  // still add to the output and have to be computed.
  st.model.realRowsUsed = c.realRows > 0 || st.model.real_rows_nonzero();
  const std::vector<int> zoneOf = king_zones();
  // A null pointer means one row set per king bucket. It is passed on to make_sample and
  // evaluate_loss, so training and validation map the features alike.
  const std::vector<int>* zones = c.kingZones && st.model.dims == Dims{} ? &zoneOf : nullptr;
  // Saved parameters hold every bucket's rows, so export and the engine need
  // not know about the zones.
  auto saved = [&](const std::string& path, bool withOptimizer) {
    if (zones)
      spread_zones(st.model, *zones);
    return save_checkpoint(st, path, withOptimizer, error);
  };
  const std::size_t perEpoch = c.epochPositions ? std::min(c.epochPositions, train.size()) : train.size();
  // Rounded up, so the last batch may be short: 1000000 positions in batches of 16384 make 62
  // batches, the last with 576.
  const int batches = int((perEpoch + std::size_t(c.batchSize) - 1) / std::size_t(c.batchSize));
  Stepper stepper(st.model.dims, c.threads, c.batchSize);
  stepper.set_real_rows(c.realRows);
  // One buffer reused by every batch; after a short batch the tail holds old samples, which is why
  // step gets the count.
  std::vector<Sample> samples(std::size_t(c.batchSize));
  // Covers the whole training set even when an epoch uses less, so each epoch's shuffle brings
  // another selection to the front.
  std::vector<std::uint32_t> order(train.size());
  std::cerr << "epochs " << c.epochs << ", lr " << c.lr << " (decay " << c.lrDecay << " an epoch), real rows "
            << c.realRows << (zones ? " per king zone" : " per king bucket") << "\n";

  // The figures: positions seen count every epoch of the run, resumed ones
  // included, so a resumed run's rows go on where its checkpoint was.
  const std::string csvPath = c.workDir + "/training.csv", svgPath = c.workDir + "/training.svg";
  std::vector<TrainingRow> rows =
      start_csv(csvPath, std::uint64_t(st.epochsDone) * perEpoch + resumeAt, resumed);
  // The elapsed time goes on from the last row kept, so the seconds column does not fall back to 0
  // on a resume.
  const double secondsBefore = rows.empty() ? 0.0 : rows.back().seconds;
  // A picture that cannot be written is reported and training goes on, as with the CSV file.
  auto draw = [&] {
    std::string why;
    if (!write_training_svg(rows, training_title(c.workDir), svgPath, why))
      std::cerr << "\n" << why << "\n";
  };
  const auto start = std::chrono::steady_clock::now();
  // The batches since the last row.
  double rowLoss = 0;
  std::size_t rowCount = 0;
  auto rowStart = std::chrono::steady_clock::now();
  // Closes the current stretch of batches: it writes their mean loss and speed as a row, then
  // clears the sums. The caller passes the end time, so that work done after the last batch, such
  // as validation, does not lower the speed.
  auto add_row = [&](int epoch, int batchesDone, double valLoss, float lr,
                     std::chrono::steady_clock::time_point end) {
    TrainingRow r;
    r.epoch = epoch + 1;
    r.batch = batchesDone;
    // Capped at the epoch's size because the last batch may be short: 62 batches of 16384 are
    // 1015808, but in the second epoch of 1000000 the row says 2000000.
    r.positions = std::uint64_t(epoch) * perEpoch + std::min(perEpoch, std::size_t(batchesDone) * c.batchSize);
    if (rowCount)
      r.trainLoss = rowLoss / double(rowCount);
    r.valLoss = valLoss;
    r.lr = lr;
    // The lower limit on the time keeps two equal clock readings from dividing by zero.
    r.rate = double(rowCount) / std::max(1e-9, std::chrono::duration<double>(end - rowStart).count());
    r.seconds = secondsBefore + since(start);
    rows.push_back(r);
    std::ofstream(csvPath, std::ios::app) << csv_line(r) << "\n";
    rowLoss = 0, rowCount = 0;
    // Taken anew and not set to end, so the time between the two is left out of the next row as
    // well.
    rowStart = std::chrono::steady_clock::now();
  };

  std::size_t doneThisRun = 0;
  // The inner minimum keeps the subtraction at 0 when the checkpoint has more epochs done than are
  // now asked for; a negative value would become a huge unsigned one.
  const std::size_t totalLeft = std::size_t(c.epochs - std::min(c.epochs, st.epochsDone)) * perEpoch - resumeAt;

  for (int epoch = st.epochsDone; epoch < c.epochs; ++epoch) {
    // Computed from the epoch's number and not carried along, so a resumed run gets the same rate.
    // With lr 0.001 and decay 0.9 the third epoch, index 2, uses 0.00081.
    const float lr = float(c.lr * std::pow(double(c.lrDecay), epoch));
    // The option counts epochs from 1 and the loop from 0: --quantise-from 3 takes effect at index
    // 2.
    const bool quantised = c.quantiseFrom > 0 && epoch + 1 >= c.quantiseFrom;
    st.model.set_quantised(quantised);
    // The order depends only on the seed and the epoch, so a resumed run
    // continues the same sequence.
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 rng(c.seed * 1000003u + std::uint64_t(epoch));
    // Shuffles the plain order restored above. Shuffling the last epoch's result instead would
    // make the order depend on the epochs this process has run.
    std::shuffle(order.begin(), order.end(), rng);
    const auto epochStart = std::chrono::steady_clock::now();
    auto lastReport = epochStart, lastSave = epochStart, batchEnd = epochStart;
    rowStart = epochStart;
    double lossSum = 0;
    std::size_t lossCount = 0;
    // With batches of 16384, a progress of 163840 starts at batch 10.
    const int firstBatch = int(resumeAt / std::size_t(c.batchSize));
    // Cleared after use, so the epochs that follow begin at their first batch.
    resumeAt = 0;
    for (int b = firstBatch; b < batches; ++b) {
      const std::size_t lo = std::size_t(b) * std::size_t(c.batchSize);
      const int count = int(std::min(perEpoch, lo + std::size_t(c.batchSize)) - lo);
      // Tasks of 1024 positions: 2500 need three, the last with 452. Each task writes its own
      // range of samples, so the threads share no element and need no lock.
      parallel_for(c.threads, (count + 1023) / 1024, [&](int task, int) {
        // A scratch area for each task, made only when there is a teacher to run.
        std::optional<Work> tw;
        if (teacher)
          tw.emplace(teacher->dims);
        for (int i = task * 1024; i < std::min(count, (task + 1) * 1024); ++i) {
          const PackedPosition& pp = train[order[lo + std::size_t(i)]];
          Sample& s = samples[std::size_t(i)];
          // The teacher sees the position's own rows, so the zones come after it.
          make_sample(pp, st.scale, st.lambda, s, tw ? nullptr : zones);
          if (!tw)
            continue;
          const float value = forward(*teacher, s, *tw);
          // With weight 0.25, a target of 0.6 and a teacher's value of 0.8 give 0.65. Dividing by
          // the run's scale puts the teacher on the same win-probability curve as the search
          // score.
          s.target = (1 - c.teacherWeight) * s.target +
                     c.teacherWeight * sigmoid(value * CentipawnsPerValue / st.scale);
          // With a teacher, make_sample left the zones out, so they are applied here, after the
          // forward pass that needed the plain rows.
          if (zones)
            map_to_zones(s, *zones, Eval::NNUE::FeaturesPerBucket);
        }
      });
      const float loss = stepper.step(st, samples.data(), count, lr);
      // The loss is weighted by the batch's count, so a short last batch does not weigh as much as
      // a full one.
      lossSum += double(loss) * count;
      lossCount += std::size_t(count);
      // Kept apart from the epoch's sums because add_row clears these at every row.
      rowLoss += double(loss) * count;
      rowCount += std::size_t(count);
      doneThisRun += std::size_t(count);
      const auto now = std::chrono::steady_clock::now();
      batchEnd = now;
      // At most one report in two seconds, plus one at the last batch so that the line ends on the
      // full count.
      if (std::chrono::duration<double>(now - lastReport).count() >= 2.0 || b + 1 == batches) {
        lastReport = now;
        const double rate = double(doneThisRun) / since(start);
        std::fprintf(stderr, "\repoch %d/%d  batch %d/%d  %.0f pos/s  loss %.5f  lr %.2e  ETA %s   ", epoch + 1,
                     c.epochs, b + 1, batches, rate, lossSum / double(lossCount), double(lr),
                     duration_text(double(totalLeft - doneThisRun) / rate).c_str());
        std::fflush(stderr);
      }
      // A checkpoint every ten minutes inside long epochs.
      if (std::chrono::duration<double>(now - lastSave).count() >= 600 && b + 1 < batches) {
        lastSave = now;
        if (!saved(checkpoint, true)) {
          std::cerr << "\n" << error << "\n";
          return 1;
        }
        // Follows the save, so a failed checkpoint does not move the progress on.
        write_progress(c.workDir, std::size_t(b + 1) * std::size_t(c.batchSize));
        // A row at the checkpoint's own position is one that start_csv keeps on a resume. The
        // validation loss is NAN here, as it is measured at the end of an epoch.
        add_row(epoch, b + 1, NAN, lr, now);
      } else if (b + 1 < batches && std::chrono::duration<double>(now - rowStart).count() >= c.csvSeconds)
        add_row(epoch, b + 1, NAN, lr, now);
    }
    const float valLoss = evaluate_loss(st.model, val, c.valPositions, st.scale, st.lambda, c.threads, zones);
    // Set before saving, so that the checkpoint counts this epoch as done and a resume goes on
    // with the next.
    st.epochsDone = epoch + 1;
    char line[256];
    // After a resume within an epoch, the training loss, time and speed cover the batches run
    // since then, not the whole epoch.
    std::snprintf(line, sizeof line,
                  "epoch %d  train loss %.6f  validation loss %.6f  lr %.3e  %.0f s  %.0f pos/s%s", epoch + 1,
                  lossSum / double(std::max<std::size_t>(1, lossCount)), double(valLoss), double(lr),
                  since(epochStart), double(lossCount) / since(epochStart), quantised ? "  quantised" : "");
    std::cerr << "\n" << line << "\n";
    std::ofstream(logPath, std::ios::app) << line << "\n";
    char name[64];
    // Zero-padded so that the names sort in epoch order: epoch 7 gives epoch-007.params.
    std::snprintf(name, sizeof name, "/epoch-%03d.params", epoch + 1);
    // The epoch's file holds the parameters without the optimiser state; the checkpoint, which
    // training resumes from, needs both.
    if (!saved(c.workDir + name, false) || !saved(checkpoint, true)) {
      std::cerr << error << "\n";
      return 1;
    }
    // Back to 0, or a resume would skip the start of the next epoch by the count of the last save
    // within this one.
    write_progress(c.workDir, 0);
    // evaluate_loss returns 0 when it has no positions, which would look like a perfect fit, so
    // NAN is recorded instead.
    add_row(epoch, batches, val.empty() || c.valPositions == 0 ? NAN : double(valLoss), lr, batchEnd);
    draw();
  }
  // Needed when the loop does not run at all: a resumed run with no epochs left still gets its
  // picture from the kept rows.
  draw();
  std::cerr << "done: " << st.epochsDone << " epochs in " << c.workDir << "\n";
  return 0;
}

}  // namespace Torvane::Train
