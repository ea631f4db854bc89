/*
 * Turns game files into packed training positions, one job per input and several jobs at once. The
 * main thread checks the arguments and inputs, lists the jobs whose outputs are not both present,
 * starts the workers and prints progress until the last job ends. A worker takes the next job from
 * a shared atomic index and runs it through its own converter, which reads games, sends each to
 * the training or validation writer and filters its positions. Per-job counts join the shared
 * totals under one lock, a second lock keeps console lines whole, and the summary is made after
 * the workers have joined.
 */
#include "train/convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "games/gameline.h"
#include "games/pgn.h"
#include "games/reader.h"
#include "train/cli.h"
#include "train/packed.h"
#include "train/repack.h"

namespace Torvane::Train {

using namespace Games;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MaxMalformedPerFile = 1000;

// The defaults here are also the ones the usage text prints, so a change needs no second edit. A
// thread count of 0 means the option was not given, and the number of cores is used.
struct Settings {
  std::string out;
  int minPly = 16;
  int valEvery = 50;
  int threads = 0;
  std::vector<std::string> files;
};

// FilterNB is both the size of the counter array and the mark of a position that no filter caught,
// so it must stay last.
enum Filter { NoScoreFilter, InCheckFilter, CaptureFilter, PromotionFilter, MateFilter, EarlyPlyFilter, FilterNB };

// What one input gave. The summary adds up the inputs that were converted in
// full, so that it describes what the folder holds.
struct Tally {
  std::uint64_t games = 0, rejected = 0, positions = 0, train = 0, val = 0;
  std::uint64_t filtered[FilterNB] = {};
  std::uint64_t cutFiles = 0;  // inputs whose compressed data ended inside a stream

  void add(const Tally& t) {
    cutFiles += t.cutFiles;
    games += t.games;
    rejected += t.rejected;
    positions += t.positions;
    train += t.train;
    val += t.val;
    for (int f = 0; f < FilterNB; ++f) filtered[f] += t.filtered[f];
  }
};

// Running totals of all inputs, for the progress line.
struct Progress {
  // Unlike Tally, these also include games of inputs that fail later, since they are raised while
  // a file is still being read.
  std::atomic<std::uint64_t> games{0}, positions{0};
};

// The worker that runs the job writes the two atomics while the main thread reads them for the
// progress line. They also make a Job impossible to copy or move, so the vector of jobs is built
// at its final size.
struct Job {
  std::string input;
  std::string trainPath, valPath;
  std::uint64_t size = 0;
  bool skip = false;
  std::atomic<std::uint64_t> bytesRead{0};
  std::atomic<bool> done{false};
};

Cli::CommandLine convert_command_line() {
  const Settings d;
  return Cli::CommandLine(
      "velmora-train convert --out DIR [OPTION VALUE]... FILE...",
      "Self-play game files (text: plain, .xz or .gz; binary records; or PGN) to packed\n"
      "training positions, DIR/<name>.train.bin and DIR/<name>.val.bin for each FILE.\n",
      {
          {"--out", "DIR", "required", "folder of the packed positions; created when missing"},
          {"--min-ply", "N", std::to_string(d.minPly), "positions before this game ply are left out"},
          {"--val-every", "K", std::to_string(d.valEvery), "every K-th game goes to the validation file"},
          {"--threads", "T", "all cores", "files converted at once"},
      });
}

// Args keeps the first problem, so an out-of-range number is reported ahead of a missing --out.
// The error text is filled even on success, with the bare usage, so callers must go by the return
// value.
bool parse_args(const std::vector<std::string>& args, Settings& st, bool& help, std::string& error) {
  Args o(convert_command_line(), args, true);
  st.out = o.text("--out");
  st.minPly = o.integer("--min-ply", st.minPly, 0, 1000000);
  st.valEvery = o.integer("--val-every", st.valEvery, 1, 1000000000);
  st.threads = o.integer("--threads", st.threads, 1, 4096);
  st.files = o.files();
  help = o.help();
  if (o.ok() && st.out.empty()) o.fail("--out DIR is required");
  if (o.ok() && st.files.empty()) o.fail("no input files");
  error = o.error();
  return o.ok();
}

// A .bin file written under a temporary name and moved into place when whole.
class BinWriter {
 public:
  // An early return during a conversion therefore leaves no temporary file behind; after a commit
  // there is nothing left to remove.
  ~BinWriter() { abandon(); }

  bool open(const std::string& path, std::string& error) {
    path_ = path;
    tmp_ = path + ".tmp";
    file_ = std::fopen(tmp_.c_str(), "wb");
    if (!file_) {
      error = tmp_ + ": cannot write: " + std::strerror(errno);
      return false;
    }
    buffer_.reserve(BufferRecords);
    // The count is not known yet. This header holds the place, and finish() overwrites it with the
    // real number.
    return write_header(0, error);
  }

  // Write errors are not reported here: flush() remembers them and finish() returns them.
  void add(const PackedPosition& p) {
    buffer_.push_back(p);
    if (buffer_.size() == BufferRecords) flush();
  }

  // Includes records still in the buffer, so the difference between two calls is exact even when a
  // flush happens between them.
  std::uint64_t count() const { return count_ + buffer_.size(); }

  // Completes the file: the record count goes into the header. The rename is left
  // to commit(), so that a file's two outputs appear together.
  bool finish(std::string& error) {
    // The flush must come before count_ is read, or the last partial buffer would be missing from
    // the header.
    flush();
    const std::uint64_t n = count_;
    if (failed_ || std::fseek(file_, 0, SEEK_SET) != 0 || !write_header(n, error) || std::fflush(file_) != 0) {
      if (error.empty()) error = tmp_ + ": write error: " + std::strerror(errno);
      return false;
    }
    // Closing can still report a failed write. The pointer is cleared in either case, because the
    // stream is gone after fclose and abandon() must not close it again.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
      error = tmp_ + ": write error: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Call only after finish() has succeeded. Clearing tmp_ afterwards tells abandon() that the file
  // is no longer its to delete.
  bool commit(std::string& error) {
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
      error = path_ + ": cannot rename into place: " + std::strerror(errno);
      return false;
    }
    tmp_.clear();
    return true;
  }

  void abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tmp_.empty()) std::remove(tmp_.c_str());
    tmp_.clear();
  }

 private:
  static constexpr std::size_t BufferRecords = 1 << 14;

  // Writes at the current file position: magic in bytes 0 to 3, version in 4 to 7, record count in
  // 8 to 15, the numbers in the machine's own byte order.
  bool write_header(std::uint64_t n, std::string& error) {
    unsigned char header[PackedHeaderSize];
    std::memcpy(header, PackedMagic, 4);
    std::memcpy(header + 4, &PackedVersion, 4);
    std::memcpy(header + 8, &n, 8);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
      error = tmp_ + ": write error: " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // After the first failure nothing more is written, but the buffer is still emptied, so memory
  // stays bounded until finish() reports the error.
  void flush() {
    if (!buffer_.empty() && !failed_ &&
        std::fwrite(buffer_.data(), sizeof(PackedPosition), buffer_.size(), file_) != buffer_.size())
      failed_ = true;
    count_ += buffer_.size();
    buffer_.clear();
  }

  std::string path_, tmp_;
  std::FILE* file_ = nullptr;
  std::vector<PackedPosition> buffer_;
  std::uint64_t count_ = 0;
  bool failed_ = false;
};

// One worker owns a converter and reuses it for job after job, along with its parser and game. The
// settings, progress and lock are held by reference and must outlive it.
class Converter {
 public:
  Converter(const Settings& st, Progress& progress, std::mutex& outputLock)
      : st_(st), progress_(progress), outputLock_(outputLock) {}

  // Converts one input, counting into tally; false with error set when the file
  // cannot be read or written, is damaged or holds too many malformed lines. A
  // cut-short end is not a failure: the whole games before it are converted.
  bool run(Job& job, Tally& tally, std::string& error) {
    // Counts left by the previous job must not leak into this one.
    tally_ = Tally();
    LineReader reader;
    if (!reader.open(job.input)) {
      error = reader.error();
      return false;
    }
    BinWriter train, val;
    if (!train.open(job.trainPath, error) || !val.open(job.valPath, error)) return false;

    std::string_view line;
    std::string reason;
    std::uint64_t malformed = 0;
    // PGN games span lines; every other format is a game a line (or record).
    const bool pgn = is_pgn_file(job.input);
    PgnGameReader pgnGames(reader);
    std::uint64_t gameNumber = 0;
    // Returns false when the input has no more games. Otherwise ok tells whether this game can be
    // used, and if not, reason says why. The game number is made 0-based for both kinds of input.
    auto next_game = [&](bool& ok) {
      if (pgn) {
        if (!pgnGames.next(game_, reason)) return false;
        gameNumber = pgnGames.game_number() - 1;
        ok = reason.empty();
        return true;
      }
      if (!reader.next(line)) return false;
      gameNumber = reader.line_number() - 1;
      const bool damaged = !reader.record_fault().empty();
      // A damaged record is never handed to the parser; its fault text takes the place of the
      // parser's reason.
      ok = !damaged && parser_.parse(line, game_, reason);
      if (damaged) reason = reader.record_fault();
      return true;
    };
    for (bool ok; next_game(ok);) {
      ++tally_.games;
      progress_.games.fetch_add(1, std::memory_order_relaxed);
      if (!ok) {
        ++tally_.rejected;
        {
          std::lock_guard<std::mutex> lock(outputLock_);
          std::cerr << (pgn ? pgnGames.where() : reader.where()) << ": " << reason << std::endl;
        }
        // The count is per file: 1000 malformed games are tolerated and the 1001st ends the
        // conversion, with the writers' destructors removing both temporary files.
        if (++malformed > MaxMalformedPerFile) {
          error = job.input + ": more than " + std::to_string(MaxMalformedPerFile) +
                  (pgn ? " malformed games" : " malformed lines") + ", not a game file of the expected format";
          return false;
        }
        continue;
      }
      // The split is by whole game, so positions of one game never land on both sides. With K =
      // 50, games 0, 50 and 100 go to validation; with K = 1 every game does.
      const bool forValidation = gameNumber % std::uint64_t(st_.valEvery) == 0;
      add_game(forValidation ? val : train, forValidation ? tally_.val : tally_.train);
      job.bytesRead.store(reader.bytes_read(), std::memory_order_relaxed);
    }
    job.bytesRead.store(reader.bytes_read(), std::memory_order_relaxed);
    // A compressed file that ends inside a stream is what a killed generator
    // leaves (or one still writing): its whole games are sound and are used.
    // Damage anywhere else fails the file.
    if (reader.failed() && !reader.cut_short()) {
      error = reader.error();
      return false;
    }
    if (reader.failed()) {
      ++tally_.cutFiles;
      std::lock_guard<std::mutex> lock(outputLock_);
      std::cerr << "velmora-train convert: " << reader.error() << "; the " << reader.line_number()
                << " whole games before the cut are used" << std::endl;
    }
    // Both files are completed before either is renamed. If the second rename fails, only the
    // validation file is in place, and the next run converts the input again because it skips only
    // when both exist.
    if (!train.finish(error) || !val.finish(error) || !val.commit(error) || !train.commit(error)) return false;
    // The caller's tally is set only here, so a failed job hands back zeros.
    tally = tally_;
    return true;
  }

 private:
  // The used counter is the tally's train or val field, matching the writer passed in; it grows by
  // the records that got past the filters.
  void add_game(BinWriter& out, std::uint64_t& used) {
    const std::uint64_t before = out.count();
    parser_.replay(game_, [&](const Position& pos, const GamePosition& gp) {
      // The order decides which counter a position goes to: a capture played while in check counts
      // as in check. With a minimum of 16, ply 15 is filtered and ply 16 is kept.
      const Filter f = !gp.scored             ? NoScoreFilter
                       : gp.inCheck           ? InCheckFilter
                       : gp.capture           ? CaptureFilter
                       : gp.promotion         ? PromotionFilter
                       : gp.mate              ? MateFilter
                       : gp.ply < st_.minPly ? EarlyPlyFilter
                                              : FilterNB;
      if (f != FilterNB) {
        ++tally_.filtered[f];
        return;
      }
      out.add(pack(pos, gp.score, Game::result_for(game_.result, gp.sideToMove), gp.ply));
    });
    // Counts the game's whole list of positions, filtered ones included.
    tally_.positions += game_.positions.size();
    progress_.positions.fetch_add(game_.positions.size(), std::memory_order_relaxed);
    used += out.count() - before;
  }

  const Settings& st_;
  Progress& progress_;
  Tally tally_;
  std::mutex& outputLock_;
  GameParser parser_;
  Game game_;
};

// For example, 42.3 gives "42 s" and 125 gives "2 min 05 s".
std::string seconds_text(double s) {
  char buf[32];
  if (s < 60) std::snprintf(buf, sizeof buf, "%.0f s", s);
  else std::snprintf(buf, sizeof buf, "%d min %02d s", int(s) / 60, int(s) % 60);
  return buf;
}

std::string summary_text(const std::vector<std::string>& args, const Tally& c, int minPly, std::size_t converted,
                         std::size_t skipped, std::size_t failed, double seconds) {
  std::ostringstream ss;
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  ss << "convert run of " << when << ":";
  for (const std::string& a : args) ss << ' ' << a;
  ss << "\n";
  // Pads the name to 26 columns: "files converted" has 15 characters and gets 11 spaces. A longer
  // name still gets one space.
  auto row = [&ss](const std::string& name, std::uint64_t n, const std::string& note = "") {
    ss << "  " << name << std::string(name.size() < 26 ? 26 - name.size() : 1, ' ') << n << note << "\n";
  };
  const std::uint64_t positions = c.positions;
  row("files converted", converted);
  row("files skipped", skipped, skipped ? " (outputs already there)" : "");
  if (failed) row("files failed", failed, " (not counted below)");
  if (c.cutFiles) row("files cut short", c.cutFiles, " (converted up to the cut)");
  row("games read", c.games);
  row("games rejected", c.rejected, " (malformed lines or PGN games)");
  row("positions read", positions);
  row("used for training", c.train);
  row("used for validation", c.val);
  row("filtered: no score", c.filtered[NoScoreFilter]);
  row("filtered: in check", c.filtered[InCheckFilter]);
  row("filtered: capture", c.filtered[CaptureFilter]);
  row("filtered: promotion", c.filtered[PromotionFilter]);
  row("filtered: mate score", c.filtered[MateFilter]);
  row("filtered: ply < " + std::to_string(minPly), c.filtered[EarlyPlyFilter]);
  char rate[96];
  std::snprintf(rate, sizeof rate, "  time                      %.1f s, %.0f positions/s\n", seconds,
                seconds > 0 ? double(positions) / seconds : 0.0);
  ss << rate;
  return ss.str();
}

}  // namespace

int run_convert(const std::vector<std::string>& args) {
  Settings st;
  std::string error;
  bool help = false;
  // Asking for help alone fails the check for --out, so help is tested as well before the error is
  // printed.
  if (!parse_args(args, st, help, error) && !help) {
    std::cerr << "velmora-train convert: " << error;
    return 1;
  }
  if (help) {
    std::cout << convert_command_line().usage();
    return 0;
  }
  // Done once here, before any worker exists.
  init_board_tables();

  // Every input must be readable and have a name of its own before anything is written.
  std::vector<Job> jobs(st.files.size());
  for (std::size_t i = 0; i < st.files.size(); ++i) {
    Job& job = jobs[i];
    job.input = st.files[i];
    std::error_code ec;
    if (!readable_file(job.input, error)) {
      std::cerr << "velmora-train convert: " << error << "\n";
      return 1;
    }
    job.size = fs::file_size(job.input, ec);
    // Inputs from different folders can share a base name: a/run1.txt.xz and b/run1.pgn both give
    // run1, and two workers would then write the same temporary files.
    const std::string base = game_file_base_name(job.input);
    for (std::size_t j = 0; j < i; ++j)
      if (game_file_base_name(jobs[j].input) == base) {
        std::cerr << "velmora-train convert: " << jobs[j].input << " and " << job.input
                  << " would both write " << base << ".*.bin\n";
        return 1;
      }
    job.trainPath = (fs::path(st.out) / (base + ".train.bin")).string();
    job.valPath = (fs::path(st.out) / (base + ".val.bin")).string();
  }

  std::error_code ec;
  fs::create_directories(st.out, ec);
  if (ec || !fs::is_directory(st.out, ec)) {
    std::cerr << "velmora-train convert: cannot create the folder " << st.out << ": "
              << (ec ? ec.message() : "not a folder") << "\n";
    return 1;
  }
  const std::string summaryPath = (fs::path(st.out) / "convert-summary.txt").string();
  // Opened before the conversion starts, so that an unwritable folder is found at once and not
  // after the work is done. Append mode keeps the summaries of earlier runs.
  std::FILE* summaryFile = std::fopen(summaryPath.c_str(), "a");
  if (!summaryFile) {
    std::cerr << "velmora-train convert: cannot write in " << st.out << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  std::size_t skipped = 0;
  std::uint64_t totalBytes = 0;
  std::vector<Job*> todo;
  for (Job& job : jobs) {
    job.skip = fs::exists(job.trainPath, ec) && fs::exists(job.valPath, ec);
    if (job.skip) {
      ++skipped;
      std::cerr << "velmora-train convert: " << job.input << ": skipped, its outputs are already in " << st.out
                << "\n";
      continue;
    }
    // These pointers stay valid because the jobs vector is not resized after this.
    todo.push_back(&job);
    totalBytes += job.size;
  }

  Tally total;
  Progress progress;
  std::mutex outputLock;
  std::mutex doneLock;
  std::condition_variable doneSignal;
  std::atomic<std::size_t> nextJob{0};
  std::size_t finished = 0, failed = 0;

  // hardware_concurrency may return 0 when the number is unknown.
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  // No more workers than jobs. With nothing to do there are none, the progress loop ends at once
  // and the summary is still written.
  const std::size_t workers = std::min<std::size_t>(std::size_t(st.threads ? st.threads : cores), todo.size());
  const auto startTime = std::chrono::steady_clock::now();

  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      Converter converter(st, progress, outputLock);
      // The atomic increment gives each index to one worker only; an index past the end stops the
      // worker.
      for (std::size_t i; (i = nextJob.fetch_add(1)) < todo.size();) {
        Job& job = *todo[i];
        std::string err;
        Tally tally;
        const bool ok = converter.run(job, tally, err);
        job.done = true;
        // Where both locks are held, doneLock is taken first and outputLock second, here and in
        // the progress loop. The reverse order in either place could deadlock.
        std::lock_guard<std::mutex> lock(doneLock);
        total.add(tally);
        if (!ok) {
          ++failed;
          std::lock_guard<std::mutex> out(outputLock);
          std::cerr << "velmora-train convert: " << err << "\n";
        }
        ++finished;
        doneSignal.notify_all();
      }
    });

  // Progress, every couple of seconds until the last file is done.
  {
    std::unique_lock<std::mutex> lock(doneLock);
    while (finished < todo.size()) {
      // Waiting releases doneLock so that workers can record their results. Each finished job
      // wakes the wait, but the predicate lets it go on, so a line is printed only on a timeout.
      if (doneSignal.wait_for(lock, std::chrono::milliseconds(1500), [&] { return finished == todo.size(); }))
        break;
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
      std::uint64_t bytes = 0;
      // A finished job counts with its full size even if it failed early, since none of its bytes
      // remain to be read.
      for (const Job* job : todo) bytes += job->done ? job->size : job->bytesRead.load(std::memory_order_relaxed);
      const std::uint64_t positions = progress.positions.load();
      char text[200];
      // The estimate scales elapsed time by bytes left over bytes read: 30 s for 100 of 400 MB
      // gives 30 * 300 / 100 = 90, shown as "1 min 30 s". The min keeps the unsigned subtraction
      // from wrapping.
      std::snprintf(text, sizeof text, "convert: %zu/%zu files, %llu games, %llu positions, %.0f positions/s, ETA %s",
                    finished, todo.size(), (unsigned long long)progress.games.load(),
                    (unsigned long long)positions, double(positions) / elapsed,
                    bytes ? seconds_text(elapsed * double(totalBytes - std::min(bytes, totalBytes)) / double(bytes)).c_str()
                          : "unknown");
      std::lock_guard<std::mutex> out(outputLock);
      std::cerr << text << std::endl;
    }
  }
  // The workers use locals of this function by reference, so they must end before it returns;
  // after this the totals can be read without the lock.
  for (std::thread& t : threads) t.join();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  const std::string summary =
      summary_text(args, total, st.minPly, todo.size() - failed, skipped, failed, seconds);
  std::cout << summary << std::flush;
  const bool summaryWritten = std::fprintf(summaryFile, "%s\n", summary.c_str()) >= 0;
  // fclose stands first so that the file is closed even when the print failed, and because
  // buffered text may fail to reach the disk only at this point.
  if (std::fclose(summaryFile) != 0 || !summaryWritten) {
    std::cerr << "velmora-train convert: " << summaryPath << ": write error\n";
    return 1;
  }
  // One failed input makes the exit code 1, while the outputs of the others stay in place.
  return failed ? 1 : 0;
}

}  // namespace Torvane::Train
