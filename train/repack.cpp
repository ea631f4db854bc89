/*
 * Converts game files between the text and the binary form, one output per input. run_repack
 * checks the arguments, inputs and output names before it writes anything, then starts workers
 * that draw files from a shared counter. Each worker has its own Repacker, which streams the games
 * into a temporary file and renames it when complete. Workers fill separate FileReport entries,
 * printed as a table after the join, and share one lock for their messages.
 */
#include "train/repack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "games/gamebinary.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "games/shard.h"
#include "train/cli.h"

namespace Torvane::Train {

using namespace Games;

namespace fs = std::filesystem;

namespace {

// Whole files at preset 9 with a dictionary that holds a shard's games; the
// encoder then takes about 200 MB a thread.
constexpr int PackPreset = 9;
constexpr std::uint32_t PackDictionary = 16u << 20;

// threads stays 0 when the option is not given, which run_repack takes as one per core.
struct Settings {
  bool toBinary = true;
  std::string out;
  int threads = 0;
  std::vector<std::string> files;
};

Cli::CommandLine repack_command_line() {
  return Cli::CommandLine("velmora-train repack --to binary|text --out DIR [--threads T] FILE...",
                          "Game files from one form to the other, every game replayed and checked.\n",
                          {
                              {"--to", "binary|text", "required", "the form to write"},
                              {"--out", "DIR", "required", "folder of the new files; created when missing"},
                              {"--threads", "T", "all cores", "files repacked at once"},
                          });
}

// Each check here runs while o.ok() still holds, so a later one does not replace an earlier error.
// toBinary is false for any word but "binary", so it means text only once the check of --to has
// passed.
bool parse_args(const std::vector<std::string>& args, Settings& st, bool& help, std::string& error) {
  Args o(repack_command_line(), args, true);
  const std::string to = o.text("--to");
  st.out = o.text("--out");
  st.threads = o.integer("--threads", st.threads, 1, 4096);
  st.files = o.files();
  st.toBinary = to == "binary";
  help = o.help();
  if (o.ok() && !to.empty() && to != "binary" && to != "text") o.fail("--to takes binary or text, not \"" + to + "\"");
  if (o.ok() && to.empty()) o.fail("--to binary|text is required");
  if (o.ok() && st.out.empty()) o.fail("--out DIR is required");
  if (o.ok() && st.files.empty()) o.fail("no input files");
  error = o.error();
  return o.ok();
}

// Filled by the one worker that drew the file and read after the join, so it needs no lock. cut
// marks an input that ended early but whose whole games were kept; it is not a failure.
struct FileReport {
  std::string input;
  std::uint64_t games = 0, positions = 0, rejected = 0;
  std::uint64_t inBytes = 0, outBytes = 0;
  bool skipped = false, failed = false, cut = false;
};

// Its encoder, parser and buffers are reused from file to file without locking, so an object
// belongs to a single thread. st_ and outputLock_ are references and must outlive it.
class Repacker {
 public:
  Repacker(const Settings& st, std::mutex& outputLock) : st_(st), outputLock_(outputLock) {}

  // Repacks one input into `output`; false (with error set, nothing left
  // behind) when it cannot be read whole or written.
  bool run(const std::string& output, FileReport& report, std::string& error) {
    LineReader reader;
    if (!reader.open(report.input)) {
      error = reader.error();
      return false;
    }
    // Lies in the same folder as the output, so the rename stays within one file system and the
    // final name never shows a half-written file. O_TRUNC clears what an interrupted run left.
    const std::string tmp = output + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot create " + tmp + ": " + std::strerror(errno);
      return false;
    }
    ShardWriter writer;
    writer.set_packing(PackPreset, PackDictionary);
    if (st_.toBinary) writer.set_stream_header(std::string(reinterpret_cast<const char*>(GameMagic), sizeof GameMagic));
    writer.adopt(fd, tmp);

    // The message from close() is dropped so that the first reason reaches the caller. why may be
    // error itself, as in fail(error).
    auto fail = [&](const std::string& why) {
      error = why;
      std::string ignored;
      writer.close(ignored);
      std::remove(tmp.c_str());
      return false;
    };

    std::string_view line;
    std::string reason;
    // A bad game is counted, reported and left out, and the file goes on; a write error ends the
    // file. For text output the parser only checks the game, and the line is written as it was
    // read.
    while (reader.next(line)) {
      ++report.games;
      bool ok = reader.record_fault().empty();
      if (!ok) reason = reader.record_fault();
      else if (st_.toBinary) {
        record_.clear();
        ok = encoder_.encode(line, record_, reason);
      } else
        ok = parser_.parse(line, game_, reason);
      if (!ok) {
        ++report.rejected;
        std::lock_guard<std::mutex> lock(outputLock_);
        std::cerr << reader.where() << ": " << reason << "\n";
        continue;
      }
      // Taken from whichever of the two handled this game, as the other has not seen it.
      report.positions += st_.toBinary ? encoder_.positions() : game_.positions.size();
      const bool written = st_.toBinary ? writer.write_record(record_, error) : writer.write_game(std::string(line), error);
      if (!written) return fail(error);
    }
    // An input cut short keeps the games before the cut and can still succeed; any other read
    // error discards the temporary file.
    if (reader.failed() && !reader.cut_short()) return fail(reader.error());
    if (reader.failed()) {
      report.cut = true;
      std::lock_guard<std::mutex> lock(outputLock_);
      std::cerr << "velmora-train repack: " << reader.error() << "; the " << reader.line_number()
                << " whole games before the cut are used\n";
    }
    if (!writer.close(error)) {
      std::remove(tmp.c_str());
      return false;
    }
    std::error_code ec;
    report.inBytes = fs::file_size(report.input, ec);
    report.outBytes = fs::file_size(tmp, ec);
    if (std::rename(tmp.c_str(), output.c_str()) != 0) {
      error = output + ": cannot rename into place: " + std::strerror(errno);
      std::remove(tmp.c_str());
      return false;
    }
    return true;
  }

 private:
  const Settings& st_;
  std::mutex& outputLock_;
  GameEncoder encoder_;
  GameParser parser_;
  Game game_;
  std::string record_;
};

std::string per_position(std::uint64_t bytes, std::uint64_t positions) {
  char buf[32];
  if (!positions) return "-";
  std::snprintf(buf, sizeof buf, "%.3f", double(bytes) / double(positions));
  return buf;
}

void print_table(const std::vector<FileReport>& reports, double seconds) {
  std::printf("%-48s %9s %11s %8s %12s %12s %7s %7s\n", "file", "games", "positions", "rejected", "bytes in",
              "bytes out", "in/pos", "out/pos");
  FileReport total;
  std::size_t done = 0, skipped = 0, failed = 0;
  for (const FileReport& r : reports) {
    const std::string name = fs::path(r.input).filename().string();
    // A failed file may hold partial counts, so it stays out of the totals.
    if (r.skipped || r.failed) {
      std::printf("%-48s %s\n", name.c_str(), r.skipped ? "skipped, its output is already there" : "failed");
      (r.skipped ? skipped : failed)++;
      continue;
    }
    ++done;
    std::printf("%-48s %9llu %11llu %8llu %12llu %12llu %7s %7s%s\n", name.c_str(), (unsigned long long)r.games,
                (unsigned long long)r.positions, (unsigned long long)r.rejected, (unsigned long long)r.inBytes,
                (unsigned long long)r.outBytes, per_position(r.inBytes, r.positions).c_str(),
                per_position(r.outBytes, r.positions).c_str(), r.cut ? "  (cut short)" : "");
    total.games += r.games;
    total.positions += r.positions;
    total.rejected += r.rejected;
    total.inBytes += r.inBytes;
    total.outBytes += r.outBytes;
  }
  std::printf("%-48s %9llu %11llu %8llu %12llu %12llu %7s %7s\n", "total", (unsigned long long)total.games,
              (unsigned long long)total.positions, (unsigned long long)total.rejected,
              (unsigned long long)total.inBytes, (unsigned long long)total.outBytes,
              per_position(total.inBytes, total.positions).c_str(),
              per_position(total.outBytes, total.positions).c_str());
  std::printf("%zu files repacked, %zu skipped, %zu failed, %.1f s\n", done, skipped, failed, seconds);
  std::fflush(stdout);
}

}  // namespace

// Each suffix is tried once, in this order, so a.txt.xz loses .xz and then .txt and becomes a,
// while a.xz.txt becomes a.xz. A name that is nothing but a suffix is kept, so stripping cannot
// empty it.
std::string game_file_base_name(const std::string& input) {
  std::string name = fs::path(input).filename().string();
  for (const char* suffix : {".xz", ".gz", ".txt", ".games", ".pgn"}) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) name.resize(name.size() - n);
  }
  return name;
}

int run_repack(const std::vector<std::string>& args) {
  Settings st;
  std::string error;
  bool help = false;
  if (!parse_args(args, st, help, error) && !help) {
    std::cerr << "velmora-train repack: " << error;
    return 1;
  }
  if (help) {
    std::cout << repack_command_line().usage();
    return 0;
  }
  init_board_tables();

  std::vector<FileReport> reports(st.files.size());
  std::vector<std::string> outputs(st.files.size());
  const char* suffix = st.toBinary ? ".games.xz" : ".txt.xz";
  for (std::size_t i = 0; i < st.files.size(); ++i) {
    reports[i].input = st.files[i];
    std::error_code ec;
    if (!readable_file(st.files[i], error)) {
      std::cerr << "velmora-train repack: " << error << "\n";
      return 1;
    }
    const std::string base = game_file_base_name(st.files[i]);
    outputs[i] = (fs::path(st.out) / (base + suffix)).string();
    // x/a.txt and y/a.txt.xz both become a.games.xz. Such a clash stops the whole run early, since
    // two workers would otherwise write the same temporary file.
    for (std::size_t j = 0; j < i; ++j)
      if (outputs[j] == outputs[i]) {
        std::cerr << "velmora-train repack: " << st.files[j] << " and " << st.files[i] << " would both write "
                  << outputs[i] << "\n";
        return 1;
      }
    // Compares the files themselves, so another spelling or a link is caught too. Without this the
    // input would pass for a finished output and be skipped below. With ec, an output that does
    // not exist yet gives false, not an exception.
    if (fs::equivalent(st.files[i], outputs[i], ec)) {
      std::cerr << "velmora-train repack: " << st.files[i] << " would be its own output\n";
      return 1;
    }
  }
  std::error_code ec;
  fs::create_directories(st.out, ec);
  if (ec || !fs::is_directory(st.out, ec)) {
    std::cerr << "velmora-train repack: cannot create the folder " << st.out << ": "
              << (ec ? ec.message() : "not a folder") << "\n";
    return 1;
  }

  std::vector<std::size_t> todo;
  // Outputs get their names only when complete, so one that exists is taken as done and a repeated
  // run goes on where the last one stopped. To redo a file, delete its output.
  for (std::size_t i = 0; i < st.files.size(); ++i) {
    if (fs::exists(outputs[i], ec)) {
      reports[i].skipped = true;
      std::cerr << "velmora-train repack: " << st.files[i] << ": skipped, " << outputs[i] << " is already there\n";
    } else
      todo.push_back(i);
  }

  const auto start = std::chrono::steady_clock::now();
  std::mutex outputLock;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> anyFailed{false};
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  // No more threads than files; with nothing to do this is 0 and just the table is printed.
  const std::size_t workers = std::min<std::size_t>(std::size_t(st.threads ? st.threads : cores), todo.size());
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      Repacker repacker(st, outputLock);
      // fetch_add gives each index to one worker, so no two write the same output or report.
      for (std::size_t k; (k = next.fetch_add(1)) < todo.size();) {
        const std::size_t i = todo[k];
        std::string err;
        if (!repacker.run(outputs[i], reports[i], err)) {
          reports[i].failed = true;
          anyFailed = true;
          std::lock_guard<std::mutex> lock(outputLock);
          std::cerr << "velmora-train repack: " << err << "\n";
        }
      }
    });
  for (std::thread& t : threads) t.join();
  print_table(reports, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // One failed file makes this 1 though the others were still processed; rejected games and inputs
  // cut short leave it at 0.
  return anyFailed ? 1 : 0;
}

}  // namespace Torvane::Train
