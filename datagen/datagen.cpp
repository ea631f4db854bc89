/*
 * Turns a command line into a set of self-play shards by way of forked worker processes.
 * run_datagen parses the options, prepares the engine, creates one shard per worker, then forks;
 * each child runs worker_main and ends with its return value as exit status. Data flows back as
 * fixed-size Message records, one pipe per worker, which the parent's poll loop adds into Totals
 * for the progress lines and the final summary. A stop travels the other way: StopRequested in the
 * parent makes it send SIGTERM, and the inherited handler sets the worker's own copy of the flag.
 * Engine setup, shard creation and signal handlers must come before the fork, and search threads
 * after it.
 */
#include "datagen/datagen.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "board/position.h"
#include "cli/options.h"
#include "datagen/game.h"
#include "games/gamebinary.h"
#include "games/openings.h"
#include "games/shard.h"
#include "util/duration.h"
#include "util/misc.h"
#include "util/parse.h"

namespace Torvane::Datagen {

using namespace Games;

Cli::CommandLine datagen_command_line() {
  // The defaults shown in the usage text are read from a default-constructed DatagenOptions, so
  // changing one in the struct changes it here too. The literal texts, such as those for --eval
  // and --random-plies, have to be kept in step by hand.
  const DatagenOptions d;
  return Cli::CommandLine(
      "velmora-datagen --out DIR [--games N | --hours H] [OPTION VALUE]...",
      "Plays self-play games, K at once (one worker process each, one search thread and\n"
      "its own hash table), N nodes a move, and writes them to\n"
      "DIR/<eval>-n<nodes>-s<seed>-r<run>-w<worker>.games.xz, one binary record a game\n"
      "(.txt.xz and one line a game with --format text). Without --games or --hours it\n"
      "runs until stopped (Ctrl-C or SIGTERM end the games in progress and close the shards).\n",
      {
          {"--out", "DIR", "required", "folder of the shards; created when missing"},
          {"--games", "N", "run until stopped", "games in all"},
          {"--hours", "H", "run until stopped", "wall-clock time; the games in progress are finished"},
          {"--threads", "K", std::to_string(d.threads), "games at once: K worker processes"},
          {"--nodes", "N", std::to_string(d.nodes), "`go nodes N` for every move"},
          {"--eval", "classical|nnue", "classical",
           "`nnue` searches with the embedded network, or with `--net FILE` (which implies `nnue`)"},
          {"--net", "FILE", "the embedded network", "a network file to search with"},
          {"--openings", "FILE", "the initial position",
           "EPD or FEN lines to start from (first four fields; move counters when present)"},
          {"--random-plies", "A-B", "8-9, or 2-4 with --openings",
           "uniformly random legal plies played on the opening before the game"},
          {"--seed", "S", "random", "the games of a run follow from the seed, the run number and the worker"},
          {"--hash", "MB", std::to_string(d.engine.hashMb), "hash table of each worker"},
          {"--syzygy", "DIR", "none", "tablebases for adjudication (and for the search), `:`-separated folders"},
          {"--progress", "SECONDS", std::to_string(int(d.progressSeconds)), "interval of the progress line on standard error"},
          {"--stream-games", "N", std::to_string(ShardWriter::DefaultGamesPerStream), "games per xz stream in a shard"},
          {"--format", "binary|text", "binary",
           "`binary` records (`.games.xz`) or `text` lines (`.txt.xz`), `train/GAMEFORMAT.md`"},
      });
}

namespace {

// ---------------------------------------------------------------------------
// Command line

bool parse_plies(const std::string& text, int& lo, int& hi) {
  // Accepts "A-B" or a single number: "8-9" gives lo 8 and hi 9, "6" gives 6 for both, and "9-8"
  // is refused. lo and hi are written only on success, so a bad value leaves the caller's settings
  // untouched.
  const std::size_t dash = text.find('-');
  int a, b;
  if (dash == std::string::npos) {
    if (!parse_int(text, 0, 200, a)) return false;
    b = a;
  } else if (!parse_int(text.substr(0, dash), 0, 200, a) ||
             !parse_int(text.substr(dash + 1), 0, 200, b) || a > b)
    return false;
  lo = a;
  hi = b;
  return true;
}

// The lower bound is 1 because a zero count has a meaning of its own elsewhere: games == 0 stands
// for no limit, so it must not come in through --games.
bool parse_count(const std::string& text, std::int64_t hi, std::int64_t& out) {
  long long v;
  if (!parse_integer(text, 1, hi, v)) return false;
  out = v;
  return true;
}

// ---------------------------------------------------------------------------
// Files and folders

bool make_directories(const std::string& path, std::string& error) {
  // create_directories also returns false for a folder that already exists, so failure is judged
  // by ec and not by the return value.
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    error = "cannot create the output folder " + path + ": " + ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(path, ec)) {
    error = "the output path " + path + " is not a folder";
    return false;
  }
  return true;
}

// The run's seed is part of the name: runs on other machines (whose folders
// number their runs alike) with other seeds never write the same file name.
std::string shard_name(const DatagenOptions& o, int run, int worker) {
  // With 5000 nodes, seed 7, run 12 and worker 3 the tail is "-n5000-s7-r0012-w03.games.xz".
  // next_run_number finds the run between "-r" and "-w" and checks the extension, so a change to
  // this pattern must be made there as well. Even at full integer widths the text is 79
  // characters, which fits the buffer.
  char tail[96];
  std::snprintf(tail, sizeof tail, "-n%lld-s%llu-r%04d-w%02d%s", (long long)o.nodes, (unsigned long long)o.seed,
                run, worker, o.binary ? ".games.xz" : ".txt.xz");
  return (o.engine.useNetwork ? "nnue" : "classical") + std::string(tail);
}

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// ---------------------------------------------------------------------------
// Signals: the first SIGINT or SIGTERM asks for an orderly stop.

std::atomic<bool> StopRequested{false};
// Keeps the signal number for the exit status. It stays 0 when the code sets StopRequested itself,
// for instance after a failed fork, which is how the end of run_datagen tells a signal from an
// error.
volatile std::sig_atomic_t StopSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores a flag");

// Does nothing but two stores, which is all that is allowed to a handler that may interrupt any
// code, locks and allocations included.
extern "C" void on_stop_signal(int sig) {
  StopSignal = sig;
  StopRequested.store(true);
}

// Called before the forks, so each worker inherits the same handler and ignored signals and reacts
// to the SIGTERM the parent forwards.
void install_signal_handlers() {
  struct sigaction sa;
  // Zeroed flags mean no SA_RESTART: a blocking call that is interrupted returns EINTR. The loops
  // around write, poll, read and wait4 therefore test for it.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write error is reported by write() itself.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// ---------------------------------------------------------------------------
// Worker processes

enum MessageKind : std::uint32_t { GameDone = 1, Failed = 2, Finished = 3 };

// One record per finished game; small enough to be written atomically to a pipe.
struct Message {
  // The worker is a fork of the same program, so both ends of the pipe share this layout and the
  // struct can be sent as raw bytes. The fields below carry values only when kind is GameDone.
  std::uint32_t kind = 0;
  std::uint32_t result = 0;
  std::uint32_t reason = 0;
  std::uint32_t positions = 0;
  std::uint32_t dropped = 0;
  // Brings the 32-bit fields to six, 24 bytes, so that nodes falls on an 8-byte boundary without
  // padding and the record is 32 bytes.
  std::uint32_t unused = 0;
  std::uint64_t nodes = 0;
};

// Repeats after a short write or an interrupted one until the whole record is out. The pipe is
// blocking, so a worker waits here if the parent falls far behind in reading.
void send(int fd, const Message& m) {
  const char* p = reinterpret_cast<const char*>(&m);
  std::size_t left = sizeof m;
  while (left) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the parent is gone; the shard still gets closed
    p += w;
    left -= std::size_t(w);
  }
}

// What sets one worker apart from the others. The parent fills it before the fork and the child
// works from its own copy.
struct WorkerPlan {
  int index = 0;
  std::int64_t games = 0;  // 0: until stopped or out of time
  std::uint64_t seed = 0;
  TimePoint deadline = 0;  // 0: none
  bool binary = true;
};

// The whole life of a worker process. It takes settings by value because it adds the stop pointer,
// and reports through both the pipe and the return value: 0 when its shard was closed properly,
// also after a stop, and 1 on an error.
int worker_main(const WorkerPlan& plan, GameSettings settings, ShardWriter& shard, int pipeFd) {
  settings.stop = &StopRequested;
  // Started here and not in the parent, because fork copies only the calling thread; a search
  // thread started earlier would not exist in this process.
  start_search_thread();
  EngineSearcher searcher;
  GameEncoder encoder;
  std::string record;
  Rng rng(plan.seed);
  std::string error;
  int status = 0;

  for (std::int64_t g = 0; plan.games == 0 || g < plan.games; ++g) {
    // The deadline is looked at only between games, so a game under way when time runs out is
    // played to its end. The stop flag also reaches into a game, through settings.stop.
    if (StopRequested.load() || (plan.deadline && now() >= plan.deadline)) break;

    SelfPlayGame game;
    if (!play_game(searcher, settings, rng, game, error)) {
      if (error.empty()) break;  // stopped in the middle of a game: it is not written
      status = 1;
      break;
    }
    bool written;
    if (plan.binary) {
      record.clear();
      // The line comes from the search's own moves and scores, so it always
      // encodes; a failure here is a fault of ours, not of the game.
      written = encoder.encode(game_line(game), record, error) && shard.write_record(record, error);
    } else
      written = shard.write_game(game_line(game), error);
    if (!written) {
      status = 1;
      break;
    }
    // Sent only after the shard has accepted the game, so the parent's totals leave out a game
    // whose write failed.
    Message m;
    m.kind = GameDone;
    m.result = std::uint32_t(int(game.result) + 1);  // 0 Black wins, 1 draw, 2 White wins
    m.reason = std::uint32_t(game.reason);
    m.positions = std::uint32_t(game.moves.size());
    m.dropped = std::uint32_t(game.droppedOpenings);
    m.nodes = game.nodes;
    send(pipeFd, m);
  }

  // close stands first in the condition so that it runs after an earlier failure too. Its own
  // message goes to a separate string and is used only if nothing failed before, which keeps the
  // first cause in the report.
  std::string closeError;
  if (!shard.close(closeError) && status == 0) {
    error = closeError;
    status = 1;
  }
  // A run stopped before this worker finished a game would leave an empty file,
  // which is no xz data: the readers would take it for a cut shard.
  if (status == 0 && shard.games() == 0) ::unlink(shard.path().c_str());
  stop_search_thread();

  // The parent takes the end of the pipe without such a last record as a worker that died, so it
  // is sent on the failing path too.
  Message last;
  last.kind = status ? Failed : Finished;
  // The pipe carries only the kind of the outcome, not its text, so the reason is printed here and
  // the parent merely turns Failed into its exit status.
  if (status)
    std::cerr << "velmora-datagen: worker " << plan.index << ": " << error << " (" << shard.path()
              << " holds " << shard.games() << " whole games)" << std::endl;
  send(pipeFd, last);
  return status;
}

// Sums over all workers, kept in the parent only. results is indexed as Message::result is: 0 for
// Black wins, 1 for draws, 2 for White wins.
struct Totals {
  std::uint64_t games = 0, positions = 0, nodes = 0, dropped = 0;
  std::uint64_t results[3] = {0, 0, 0};
  std::uint64_t reasons[int(EndReason::Count)] = {};

  void add(const Message& m) {
    ++games;
    positions += m.positions;
    nodes += m.nodes;
    dropped += m.dropped;
    // The indices come off a pipe as plain numbers, so they are checked before they are used on
    // the arrays.
    if (m.result < 3) ++results[m.result];
    if (m.reason < std::uint32_t(EndReason::Count)) ++reasons[m.reason];
  }
};

// Yields "0.0%" for an empty whole, as in a progress line before the first finished game; 1 of 8
// gives "12.5%".
std::string percent(std::uint64_t part, std::uint64_t whole) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return buf;
}

std::string progress_line(const Totals& t, double seconds, int workers, const std::string& eta) {
  // With 12000 positions after 10 seconds and 4 workers this shows 1200 pos/s and 300 per thread.
  // Zero elapsed time gives a rate of 0 instead of a division by zero.
  const double rate = seconds > 0 ? double(t.positions) / seconds : 0;
  std::ostringstream ss;
  ss << "[" << duration_text(seconds) << "] games " << t.games << "  positions " << t.positions
     << "  " << std::int64_t(rate) << " pos/s (" << std::int64_t(rate / std::max(workers, 1))
     << "/thread)  1-0 " << percent(t.results[2], t.games) << "  1/2 "
     << percent(t.results[1], t.games) << "  0-1 " << percent(t.results[0], t.games)
     << "  dropped " << t.dropped << "  ETA " << eta;
  return ss.str();
}

std::string reasons_line(const Totals& t) {
  std::ostringstream ss;
  ss << "ended by:";
  // Starts at 1, so games counted under reason 0 would not appear in the line.
  for (int r = 1; r < int(EndReason::Count); ++r)
    ss << " " << reason_name(EndReason(r)) << " " << t.reasons[r];
  return ss.str();
}

}  // namespace

// ---------------------------------------------------------------------------

bool parse_datagen_args(const std::vector<std::string>& args, DatagenOptions& o,
                        std::string& error) {
  // Both ends of the range are excluded. Zero has to be refused because hours == 0 stands for no
  // time limit.
  auto positive = [](const std::string& v, double& out) {
    return parse_number(v, 0, 1e9, out) && out > 0 && out < 1e9;
  };
  auto count = [](const std::string& v, int hi, int& out) { return parse_int(v, 1, hi, out); };

  Cli::CommandLine line = datagen_command_line();
  if (!line.parse(args, error)) return false;
  // Help travels as a false return with the error "help"; run_datagen recognises that word, prints
  // the usage to standard output and exits with 0 instead of 1.
  if (line.help()) {
    error = "help";
    return false;
  }
  // Stays empty when --eval is not given. That separates a plain --net, which switches the network
  // on, from an explicit "classical" next to --net, which is a contradiction. It is settled after
  // the loop, when both options are known.
  std::string eval;
  for (const Cli::Option& option : line.options()) {
    const std::string& a = option.name;
    // Options left out are skipped, so the struct's own defaults stand and the texts in the usage
    // table are never parsed as values.
    if (!line.given(a)) continue;
    const std::string& v = line.value(a);
    // This is the whole check for the path options, whose branches leave ok alone; the numeric
    // branches replace it with the parser's answer.
    bool ok = !v.empty();
    if (a == "--out")
      o.outDir = v;
    else if (a == "--games")
      ok = parse_count(v, std::int64_t(1) << 40, o.games);
    else if (a == "--hours")
      ok = positive(v, o.hours);
    else if (a == "--threads")
      ok = count(v, 512, o.threads);
    else if (a == "--nodes")
      ok = parse_count(v, std::int64_t(1) << 40, o.nodes);
    else if (a == "--eval") {
      eval = v;
      ok = v == "classical" || v == "nnue";
    } else if (a == "--net")
      o.engine.networkFile = v;
    else if (a == "--openings")
      o.openingsFile = v;
    else if (a == "--random-plies")
      ok = parse_plies(v, o.minPlies, o.maxPlies);
    else if (a == "--seed") {
      ok = parse_unsigned(v, o.seed);
      o.seedGiven = true;
    } else if (a == "--hash")
      ok = count(v, 1 << 20, o.engine.hashMb);
    else if (a == "--syzygy")
      o.engine.syzygyPath = v;
    else if (a == "--progress")
      ok = positive(v, o.progressSeconds);
    else if (a == "--stream-games")
      ok = count(v, 1 << 30, o.gamesPerStream);
    else if (a == "--format") {
      ok = v == "binary" || v == "text";
      o.binary = v == "binary";
    }
    if (!ok) {
      error = "bad value \"" + v + "\" for " + a;
      return false;
    }
  }

  if (o.outDir.empty()) {
    error = "--out DIR is required";
    return false;
  }
  if (o.games && o.hours) {
    error = "give --games or --hours, not both";
    return false;
  }
  if (eval == "classical" && !o.engine.networkFile.empty()) {
    error = "--net needs --eval nnue";
    return false;
  }
  o.engine.useNetwork = eval == "nnue" || !o.engine.networkFile.empty();
  // Still negative only when --random-plies was not given, since parse_plies yields 0 or more. An
  // explicit 0 is thus kept and not replaced by the default.
  if (o.minPlies < 0) {
    o.minPlies = o.openingsFile.empty() ? 8 : 2;
    o.maxPlies = o.openingsFile.empty() ? 9 : 4;
  }
  return true;
}

int next_run_number(const std::string& dir) {
  int last = 0;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened counts as one without runs.
  if (!d) return 1;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::size_t r = name.find("-r");
    const std::size_t w = name.find("-w", r == std::string::npos ? 0 : r);
    if (r == std::string::npos || w == std::string::npos ||
        (name.find(".txt.xz") == std::string::npos && name.find(".games.xz") == std::string::npos))
      continue;
    int n;
    // For "nnue-n5000-s7-r0007-w02.games.xz" the text cut out is "0007", so the next run is 8. The
    // upper limit of 2^30 keeps the final addition from overflowing an int.
    if (parse_int(name.substr(r + 2, w - r - 2), 1, 1 << 30, n)) last = std::max(last, n);
  }
  ::closedir(d);
  return last + 1;
}

std::uint64_t worker_seed(std::uint64_t seed, int run, int worker) {
  // The run goes into the upper 32 bits, and the worker is multiplied by an odd constant, which
  // maps different workers to different values modulo 2^64. The result depends on nothing but the
  // three arguments, so a game sequence can be repeated only with the same seed, run number and
  // worker; a second run in the same folder gets a new number and so other seeds.
  Rng mix(seed ^ (std::uint64_t(run) << 32) ^ std::uint64_t(worker) * 0x9E3779B97F4A7C15ULL);
  mix.next();
  return mix.next();
}

int run_datagen(const std::vector<std::string>& args) {
  DatagenOptions o;
  std::string error;
  if (!parse_datagen_args(args, o, error)) {
    if (error == "help") {
      std::cout << datagen_command_line().usage();
      return 0;
    }
    std::cerr << "velmora-datagen: " << error << "\n\n" << datagen_command_line().usage();
    return 1;
  }
  auto fail = [](const std::string& why) {
    std::cerr << "velmora-datagen: " << why << std::endl;
    return 1;
  };

  init_engine_process();
  GameSettings settings;
  settings.nodes = o.nodes;
  settings.minPlies = o.minPlies;
  settings.maxPlies = o.maxPlies;
  if (!o.openingsFile.empty() && !load_openings(o.openingsFile, settings.openings, error))
    return fail(error);
  if (!make_directories(o.outDir, error)) return fail(error);
  if (!configure_engine(o.engine, error)) return fail(error);
  settings.tablebasePieces = tablebase_pieces();
  // Without --syzygy the piece limit is forced to 0, whatever tablebase_pieces reports.
  if (o.engine.syzygyPath.empty()) settings.tablebasePieces = 0;

  // From here on a stop signal only asks for the orderly stop: the shards about
  // to be created are then closed (or removed while empty) by their workers.
  install_signal_handlers();

  // One worker per thread, none without games to play.
  int workers = o.threads;
  // Three games on eight threads start three workers. More than a saving: a worker with a share of
  // 0 games would read it as no limit and play on until stopped.
  if (o.games) workers = int(std::min<std::int64_t>(workers, o.games));

  // Shards are created here, before any worker starts, so that a folder that
  // cannot be written fails at once. A concurrent run in the same folder that
  // took the same number moves this one on to the next.
  if (!o.seedGiven)
    o.seed = (std::uint64_t(std::random_device{}()) << 32) ^ std::uint64_t(std::time(nullptr)) ^
             std::uint64_t(getpid());

  int run = 0;
  std::vector<std::unique_ptr<ShardWriter>> shards;
  // Shards that never had a game written go again.
  auto discard_shards = [&shards] {
    // Deletes every file in the list, so it may be called only while no worker has started and the
    // list holds just files this run created.
    for (auto& sh : shards) {
      std::string ignored;
      sh->close(ignored);
      ::unlink(sh->path().c_str());
    }
    shards.clear();
  };
  // A non-empty list marks success: workers is at least 1, and an attempt that meets a taken name
  // empties the list again through discard_shards.
  for (int attempt = 0; attempt < 100 && shards.empty(); ++attempt) {
    run = next_run_number(o.outDir) + attempt;
    for (int w = 0; w < workers; ++w) {
      const std::string path = o.outDir + "/" + shard_name(o, run, w);
      struct stat st;
      const bool taken = ::stat(path.c_str(), &st) == 0;
      shards.push_back(std::make_unique<ShardWriter>(
          o.gamesPerStream ? o.gamesPerStream : ShardWriter::DefaultGamesPerStream));
      if (o.binary)
        shards.back()->set_stream_header(std::string(reinterpret_cast<const char*>(GameMagic), sizeof GameMagic));
      if (taken || !shards.back()->create(path, error)) {
        // Removed from the list before discard_shards runs, because that would otherwise delete
        // the file at this path, which may belong to another run.
        shards.pop_back();
        discard_shards();
        if (!taken) return fail(error);
        break;
      }
    }
  }
  if (shards.empty()) return fail(error);

  std::ostringstream settingsText;
  settingsText << "threads " << workers << " nodes " << o.nodes << " eval "
               << (o.engine.useNetwork ? "nnue" : "classical");
  if (o.engine.useNetwork)
    settingsText << " net " << (o.engine.networkFile.empty() ? "embedded" : o.engine.networkFile);
  settingsText << " format " << (o.binary ? "binary" : "text") << " hash " << o.engine.hashMb << " openings "
               << (o.openingsFile.empty() ? "startpos" : o.openingsFile) << " random-plies "
               << o.minPlies << "-" << o.maxPlies << " seed " << o.seed
               << (o.engine.syzygyPath.empty() ? "" : " syzygy " + o.engine.syzygyPath);
  const std::string logPath = o.outDir + "/datagen-runs.txt";
  {
    std::ofstream log(logPath, std::ios::app);
    log << utc_now() << " run " << run << " started: " << settingsText.str() << "\n";
    if (!log) {
      // No worker exists yet, so the empty shards can still be taken back.
      discard_shards();
      return fail("cannot write " + logPath);
    }
  }
  std::cerr << "velmora-datagen: run " << run << " into " << o.outDir << ": " << settingsText.str()
            << std::endl;

  const TimePoint start = now();
  // Times are in milliseconds: half an hour adds 1,800,000 to start. Without --hours the deadline
  // is 0, which worker_main reads as none.
  const TimePoint deadline = o.hours ? start + TimePoint(o.hours * 3600.0 * 1000.0) : 0;

  // A slot keeps -1 if its worker was never started, and the later loops skip it on that value.
  std::vector<pid_t> pids(std::size_t(workers), -1);
  std::vector<int> pipes(std::size_t(workers), -1);
  for (int w = 0; w < workers; ++w) {
    int fds[2];
    if (::pipe(fds) != 0) {
      error = std::string("cannot create a pipe: ") + std::strerror(errno);
      // Earlier workers may already be running, so this does not return: the poll loop forwards
      // the stop, waits for them to close their shards, and the text in error makes the exit
      // status 1.
      StopRequested = true;
      break;
    }
    WorkerPlan plan;
    plan.index = w;
    // The remainder goes to the first workers, one game each: 10 games over 4 workers are split 3,
    // 3, 2, 2.
    plan.games = o.games ? o.games / workers + (w < o.games % workers ? 1 : 0) : 0;
    plan.seed = worker_seed(o.seed, run, w);
    plan.binary = o.binary;
    plan.deadline = deadline;

    const pid_t parent = getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A worker outlives no parent: it closes its shard and ends with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent ended between the fork and prctl, the death signal never comes; the changed
      // parent id reveals it.
      if (getppid() != parent) StopRequested = true;
      ::close(fds[0]);
      // These are the read ends of earlier workers' pipes. A copy left open here would keep those
      // workers from getting a write error once the parent is gone.
      for (int p : pipes)
        if (p >= 0) ::close(p);
      // Closing a shard nothing was written to only closes its descriptor.
      std::string ignored;
      for (int s = 0; s < workers; ++s)
        if (s != w) shards[std::size_t(s)]->close(ignored);
      // _Exit: the parent's state (its shards, its static objects) is not this
      // process's to tear down.
      std::_Exit(worker_main(plan, settings, *shards[std::size_t(w)], fds[1]));
    }
    ::close(fds[1]);
    // The write end was closed just above on either outcome. The parent must not keep it, or the
    // pipe would never reach its end and the poll loop would never finish.
    if (pid < 0) {
      ::close(fds[0]);
      error = std::string("cannot start a worker process: ") + std::strerror(errno);
      StopRequested = true;
      break;
    }
    pids[std::size_t(w)] = pid;
    pipes[std::size_t(w)] = fds[0];
  }
  // The workers own the shards now; this process only names them.
  std::vector<std::string> shardPaths;
  for (auto& s : shards) {
    shardPaths.push_back(s->path());
    std::string ignored;
    s->close(ignored);
  }

  Totals totals;
  std::vector<std::string> buffers(static_cast<std::size_t>(workers));
  std::vector<bool> finished(std::size_t(workers), false), failed(std::size_t(workers), false);
  bool forwarded = false;
  TimePoint nextProgress = start + TimePoint(o.progressSeconds * 1000);

  auto eta = [&](TimePoint t) {
    const double elapsed = double(t - start) / 1000.0;
    // Extrapolates from the mean time per finished game: 10 of 40 games in 60 seconds is 6 seconds
    // a game, so 180 seconds remain.
    if (o.games)
      return totals.games ? duration_text(elapsed / double(totals.games) *
                                          double(o.games - std::int64_t(totals.games)))
                          : std::string("-");
    if (deadline) return duration_text(double(deadline - t) / 1000.0);
    return std::string("-");
  };

  while (true) {
    // Rebuilt on each turn from the pipes still open. Closed ones drop out, so position i no
    // longer equals the worker number and owner translates it back.
    std::vector<pollfd> fds;
    std::vector<int> owner;
    for (int w = 0; w < workers; ++w)
      if (pipes[std::size_t(w)] >= 0) {
        fds.push_back({pipes[std::size_t(w)], POLLIN, 0});
        owner.push_back(w);
      }
    // The loop ends when every pipe has been read to its end, not when Finished arrives, so
    // nothing still buffered is lost.
    if (fds.empty()) break;

    // One failed worker brings the others to an orderly stop as well; forwarded makes sure the
    // signal is sent only once.
    const bool anyFailed = std::count(failed.begin(), failed.end(), true) > 0;
    if ((StopRequested.load() || anyFailed) && !forwarded) {
      // The test for p > 0 matters: kill with -1 would signal every process this user may signal.
      for (pid_t p : pids)
        if (p > 0) ::kill(p, SIGTERM);
      forwarded = true;
    }

    const TimePoint t = now();
    // Waits until the next progress line is due but at most 200 ms, so a stop flag set just after
    // the check above is noticed soon.
    const int timeout = int(std::clamp<TimePoint>(nextProgress - t, 0, 200));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;

    // After an interrupted poll ready is -1 and revents says nothing, so the descriptors are
    // skipped.
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int w = owner[i];
      char chunk[4096];
      // A hang-up can be reported while data is still waiting, so the pipe is closed only when
      // read itself returns the end or an error. One read per turn cannot block, because poll has
      // just reported the descriptor.
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        pipes[std::size_t(w)] = -1;
        continue;
      }
      std::string& b = buffers[std::size_t(w)];
      b.append(chunk, std::size_t(n));
      // A chunk may end inside a record. Of 80 bytes, two records of 32 are taken and 16 bytes
      // stay in the buffer for the next read.
      while (b.size() >= sizeof(Message)) {
        Message m;
        std::memcpy(&m, b.data(), sizeof m);
        b.erase(0, sizeof m);
        if (m.kind == GameDone)
          totals.add(m);
        else if (m.kind == Finished)
          finished[std::size_t(w)] = true;
        else if (m.kind == Failed)
          failed[std::size_t(w)] = true;
      }
    }

    if (now() >= nextProgress) {
      std::cerr << progress_line(totals, double(now() - start) / 1000.0, workers, eta(now()))
                << std::endl;
      // Counted from the planned time and not from now, so one late line does not shift those
      // after it.
      nextProgress += TimePoint(o.progressSeconds * 1000);
    }
  }

  int status = error.empty() ? 0 : 1;
  if (!error.empty()) std::cerr << "velmora-datagen: " << error << std::endl;
  double cpuSeconds = 0;  // of the workers: on a busy machine a fairer base than the clock
  for (int w = 0; w < workers; ++w) {
    if (pids[std::size_t(w)] <= 0) continue;
    int ws = 0;
    rusage ru{};
    // A second Ctrl-C can interrupt the wait; retrying keeps the child from being left uncollected
    // and its CPU time from being missed.
    while (::wait4(pids[std::size_t(w)], &ws, 0, &ru) < 0 && errno == EINTR) {
    }
    cpuSeconds += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // A worker that sent Failed has printed its own reason. One that sent neither closing record
    // died on the way, so its signal or exit status is printed here.
    if (failed[std::size_t(w)])
      status = 1;
    else if (!finished[std::size_t(w)]) {
      status = 1;
      std::cerr << "velmora-datagen: worker " << w << " ended without finishing its shard ("
                << (WIFSIGNALED(ws) ? "signal " + std::to_string(WTERMSIG(ws))
                                    : "exit status " + std::to_string(WEXITSTATUS(ws)))
                << ")" << std::endl;
    }
  }

  const double seconds = double(now() - start) / 1000.0;
  const std::string summary = progress_line(totals, seconds, workers, "-");
  std::ostringstream end;
  end << utc_now() << " run " << run << " "
      << (status ? "failed" : StopSignal ? "stopped by signal" : "finished") << ": " << summary
      << "; " << reasons_line(totals) << "; " << totals.nodes << " nodes; "
      << std::int64_t(cpuSeconds) << " CPU seconds, "
      << std::int64_t(cpuSeconds > 0 ? double(totals.positions) / cpuSeconds : 0)
      << " positions per CPU second\n";
  // Starts at "run " to leave out the time stamp, which is meant for the log file.
  std::cerr << "velmora-datagen: " << end.str().substr(end.str().find("run ")) << std::flush;
  // Workers that finished no game have removed their shard, so only files that exist are listed.
  for (const std::string& p : shardPaths)
    if (::access(p.c_str(), F_OK) == 0) std::cerr << "  " << p << "\n";
  {
    std::ofstream log(logPath, std::ios::app);
    log << end.str();
  }
  if (status) return status;
  // An error takes precedence over a signal. A clean stop by Ctrl-C gives 130 (128 + 2), one by
  // SIGTERM 143 (128 + 15).
  return StopSignal ? 128 + int(StopSignal) : 0;
}

}  // namespace Torvane::Datagen
