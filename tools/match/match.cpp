/*
 * Plays a scheduled match between two engines on several threads and keeps its score. run() first
 * prepares the openings, any earlier results and the rounds still to play, then gives each thread
 * a slot. The slots draw rounds from an atomic counter, play without a lock, and take the mutex to
 * record a finished game in the PGN file and the tally. A decided SPRT or a fatal error ends play
 * through a stop request that slots check between games. After the joins the slots' counters are
 * merged and the summary is printed.
 */
#include "match.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "board/position.h"
#include "game_board.h"
#include "games/openings.h"
#include "pgn.h"
#include "stop_signal.h"
#include "util/duration.h"

namespace Torvane::Match {

namespace {

// Game slots keep their state records for games of up to this many plies; a
// longer game is drawn (no real game gets near it: the fifty-move rule and
// repetitions end it first).
constexpr int StoragePlies = 1200;

// The values are half points, so two results can be added to index the pair counts: a win and a
// draw give 2 + 1 = 3, or 3/2 points. None must be ruled out before adding.
enum class Outcome : signed char { None = -1, Loss = 0, Draw = 1, Win = 2 };  // first engine's view

struct Faults {
  int forfeits = 0, crashes = 0, illegal = 0, stalls = 0, restarts = 0, resigned = 0;
};

std::string elo_text(double v) {
  if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
  if (std::fabs(v) < 0.05) v = 0;  // no "-0.0"
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "?";
  return buf;
}

class Match {
 public:
  // Only a reference to the configuration is kept, so it must outlive the Match.
  explicit Match(const MatchConfig& c) : cfg(c) {}
  int run();

 private:
  struct Slot {
    Slot(const MatchConfig& c)
        : first(c.engines[0], c.startTimeoutMs, c.game.hangMs),
          second(c.engines[1], c.startTimeoutMs, c.game.hangMs),
          board(StoragePlies) {}
    UciEngine first, second;
    GameBoard board;
    LatencyStats latency;
    bool started = false;
  };

  bool prepare(std::string& error);
  bool resume(std::string& error);
  bool start_slot(Slot& slot, std::string& error);
  void play(Slot& slot);
  void record(const GameRecord& g, bool firstWhite);
  void fatal(const std::string& message);

  // Which opening and colours a round (1-based) has.
  const std::string& opening_of(int round) const {
    // With pairing, rounds 1 and 2 both get index 0 and rounds 3 and 4 index 1, so an opening is
    // played with both colours. Past the last opening the list starts again.
    const int i = round - 1;
    return openings[std::size_t(cfg.paired ? i / 2 : i) % openings.size()];
  }
  // Odd rounds give White to the first engine. Pairing relies on this alternation, and resume()
  // checks the file's games against it.
  static bool first_is_white(int round) { return (round - 1) % 2 == 0; }

  void add_result(int round, Outcome o);
  EloEstimate estimate() const;
  double llr() const;
  bool sprt_decided(double l) const {
    return cfg.sprt.enabled && (l >= cfg.sprt.upper_bound() || l <= cfg.sprt.lower_bound());
  }
  void print_interim();
  void print_summary();

  const MatchConfig& cfg;
  std::vector<std::string> openings;
  bool startposOnly = false;
  // Filled by prepare() and then only read, so the threads can index it without the mutex.
  std::vector<int> pending;  // rounds still to play, in order
  // Each fetch_add hands out a different index. It can run past the end of pending, which tells a
  // slot that no games are left.
  std::atomic<std::size_t> nextPending{0};
  PgnContext pgnContext;

  std::mutex mutex;  // everything below; taken once per finished game
  std::FILE* pgnFile = nullptr;
  std::vector<Outcome> outcomes;  // by round - 1
  Tally tally;
  int resumed = 0, playedNow = 0;
  Faults faults[2];
  // Sized from Abandoned, so that enumerator has to stay the last one in Ending.
  int endings[int(Ending::Abandoned) + 1] = {};
  int whiteWins = 0, blackWins = 0;
  std::string fatalError;
  bool sprtStop = false;
  LatencyStats latency;
  TimePoint startTime;
};

// Runs before any thread exists, so it needs no lock. The openings must be loaded and shuffled,
// and outcomes sized, before resume(), which compares games with opening_of() and stores their
// results.
bool Match::prepare(std::string& error) {
  if (cfg.openingsPath.empty()) {
    openings.push_back(StartFEN);
    startposOnly = true;
  } else if (!Games::load_openings(cfg.openingsPath, openings, error))
    return false;
  if (cfg.shuffle) Games::shuffle_openings(openings, cfg.seed);
  outcomes.assign(std::size_t(cfg.games), Outcome::None);
  pgnContext.event = cfg.event;
  pgnContext.site = host_name();

  if (!cfg.pgnPath.empty()) {
    struct stat st = {};
    const bool exists = stat(cfg.pgnPath.c_str(), &st) == 0 && st.st_size > 0;
    if (exists && !cfg.resume && !cfg.overwrite) {
      error = "'" + cfg.pgnPath + "' already holds games: use --resume to continue that match, or --overwrite";
      return false;
    }
    if (cfg.resume && exists && !resume(error)) return false;
    pgnFile = std::fopen(cfg.pgnPath.c_str(), cfg.resume ? "a" : "w");
    if (!pgnFile) {
      error = "cannot write '" + cfg.pgnPath + "'";
      return false;
    }
  }
  // Gaps are filled too: if rounds 1, 2 and 4 of 5 are in the PGN, pending becomes 3, 5.
  for (int round = 1; round <= cfg.games; ++round)
    if (outcomes[std::size_t(round - 1)] == Outcome::None) pending.push_back(round);
  return true;
}

// Takes the results of a PGN written by an earlier run of the same match (same
// engines, openings, seed and pairing). Its rounds tell which games are done; a
// game cut off at the end of the file is dropped from the file.
bool Match::resume(std::string& error) {
  std::ifstream in(cfg.pgnPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const std::vector<PgnGame> games = read_pgn(text);

  std::size_t end = 0;
  for (const PgnGame& g : games) {
    end = g.endOffset;
    auto tag = [&](const char* name) {
      auto it = g.tags.find(name);
      return it == g.tags.end() ? std::string() : it->second;
    };
    const std::string roundText = tag("Round");
    const int round = std::atoi(roundText.c_str());
    const std::string where = cfg.pgnPath + ", round " + roundText;
    // atoi gives 0 for a missing or non-numeric tag, so that is refused here before round - 1
    // serves as an index.
    if (round < 1) {
      error = where + ": no round number";
      return false;
    }
    const std::string white = tag("White"), black = tag("Black");
    const bool firstWhite = white == cfg.engines[0].name;
    if (!(firstWhite ? black == cfg.engines[1].name : white == cfg.engines[1].name && black == cfg.engines[0].name)) {
      error = where + ": the game is " + white + " - " + black + ", not a game of this match";
      return false;
    }
    // The file may hold more rounds than cfg.games asks for. They stay in it uncounted, as
    // outcomes has no entry for them.
    if (round > cfg.games) continue;
    if (firstWhite != first_is_white(round)) {
      error = where + ": colours differ from this match's schedule";
      return false;
    }
    const std::string fen = tag("FEN").empty() ? std::string(StartFEN) : tag("FEN");
    if (fen != opening_of(round)) {
      error = where + ": opening differs (" + fen + "); resume with the same --openings, --seed and pairing";
      return false;
    }
    Outcome o;
    if (g.result == "1/2-1/2")
      o = Outcome::Draw;
    else if (g.result == "1-0" || g.result == "0-1")
      o = (g.result == "1-0") == firstWhite ? Outcome::Win : Outcome::Loss;
    else
      continue;  // "*": an unfinished game is played again
    // A second finished result would be counted twice in the tally. An unfinished "*" game was
    // skipped above, so its replay under the same round number passes.
    if (outcomes[std::size_t(round - 1)] != Outcome::None) {
      error = where + ": round twice in the file";
      return false;
    }
    add_result(round, o);
    if (g.result == "1-0") ++whiteWins;
    if (g.result == "0-1") ++blackWins;
    ++resumed;
  }
  // Drop a cut-off last game, so the games appended next start cleanly, and
  // make sure a blank line follows the last complete one.
  const bool cutOff = text.find_first_not_of(" \t\r\n", end) != std::string::npos;
  // end is the offset just past the last complete game, so non-blank text after it is a game that
  // was cut off. With no complete game, end is 0 and the whole text goes.
  if (cutOff) {
    if (truncate(cfg.pgnPath.c_str(), off_t(end)) != 0) {
      error = "cannot cut the unfinished game off '" + cfg.pgnPath + "'";
      return false;
    }
    std::fprintf(stderr, "velmora-match: dropped an unfinished game at the end of %s\n", cfg.pgnPath.c_str());
  }
  // If blank text already follows the last result, nothing is added. After a cut the file ends
  // right at the result token, so the separator has to be written.
  if (end > 0 && (cutOff || end == text.size()))
    if (std::FILE* f = std::fopen(cfg.pgnPath.c_str(), "a")) std::fputs("\n\n", f), std::fclose(f);
  return true;
}

// Must run under the mutex or before the threads start. A pair is counted by whichever of its
// games comes in second, as the first still finds None for its partner. Rounds 5 and 6 are
// partners: a win in 5 and a loss in 6 add one to pairs[2 + 0].
void Match::add_result(int round, Outcome o) {
  outcomes[std::size_t(round - 1)] = o;
  if (o == Outcome::Win) ++tally.wins;
  if (o == Outcome::Loss) ++tally.losses;
  if (o == Outcome::Draw) ++tally.draws;
  if (!cfg.paired) return;
  const int partner = round % 2 ? round + 1 : round - 1;
  // With an odd number of games the last round has no partner and enters only the win, loss and
  // draw counts.
  if (partner > cfg.games) return;
  const Outcome p = outcomes[std::size_t(partner - 1)];
  if (p != Outcome::None) ++tally.pairs[std::size_t(int(o) + int(p))];
}

// With pairing the pairs are the sample, so a game whose partner is still open does not move the
// estimate yet.
EloEstimate Match::estimate() const {
  return cfg.paired ? pentanomial_estimate(tally.pairs) : trinomial_estimate(tally.wins, tally.draws, tally.losses);
}

double Match::llr() const {
  return cfg.paired ? llr_pentanomial(tally.pairs, cfg.sprt.elo0, cfg.sprt.elo1)
                    : llr_trinomial(tally.wins, tally.draws, tally.losses, cfg.sprt.elo0, cfg.sprt.elo1);
}

// started is set even if an engine then fails. For the first slot run() calls this before the
// threads exist, and play() sees the flag and goes straight to the games.
bool Match::start_slot(Slot& slot, std::string& error) {
  slot.started = true;
  for (UciEngine* e : {&slot.first, &slot.second})
    if (!e->start(error)) {
      error = "engine " + e->name() + " (" + e->cfg().command + "): " + error;
      return false;
    }
  return true;
}

// Keeps only the first message, since the stop it asks for can make other slots fail as well. It
// locks the mutex itself, so it must not be called while that is held.
void Match::fatal(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (fatalError.empty()) fatalError = message;
  }
  request_stop();
}

// The body of each thread. An abandoned round is not recorded, so it does not reach the PGN and a
// later --resume plays it again.
void Match::play(Slot& slot) {
  std::string error;
  if (!slot.started && !start_slot(slot, error)) {
    if (!stop_requested()) fatal(error);
  } else
    for (;;) {
      if (stop_requested()) break;
      const std::size_t k = nextPending.fetch_add(1);
      if (k >= pending.size()) break;
      const int round = pending[k];
      const bool firstWhite = first_is_white(round);
      UciEngine* order[2] = {&slot.first, &slot.second};
      if (!firstWhite) std::swap(order[0], order[1]);
      GameRecord g = play_game(order, slot.board, opening_of(round), startposOnly, cfg.game, slot.latency);
      g.round = round;
      if (g.engineFailedToStart) {
        fatal(g.reason);
        break;
      }
      // No result without a stop request means that something else broke the game off, so the
      // match ends with that reason.
      if (g.result == GameResult::None) {
        if (!stop_requested()) fatal("game " + std::to_string(round) + ": " + g.reason);
        break;
      }
      record(g, firstWhite);
    }
  slot.first.quit();
  slot.second.quit();
}

void Match::record(const GameRecord& g, bool firstWhite) {
  const std::string text = pgn_game(g, pgnContext);
  std::lock_guard<std::mutex> lock(mutex);
  if (pgnFile) {
    std::fwrite(text.data(), 1, text.size(), pgnFile);
    // Flushed after each game, so that --resume can find it even if the tool is killed later.
    std::fflush(pgnFile);
  }
  Outcome o = Outcome::Draw;
  if (g.result != GameResult::Draw) o = (g.result == GameResult::WhiteWins) == firstWhite ? Outcome::Win : Outcome::Loss;
  add_result(g.round, o);
  ++playedNow;
  if (g.result == GameResult::WhiteWins) ++whiteWins;
  if (g.result == GameResult::BlackWins) ++blackWins;
  ++endings[int(g.ending)];
  if (g.faultySide >= 0) {
    // faultySide 0 is White. With the first engine as Black (firstWhite false) and faultySide 1,
    // false == false picks index 0, the first engine.
    Faults& f = faults[(g.faultySide == 0) == firstWhite ? 0 : 1];
    f.forfeits += g.ending == Ending::TimeForfeit;
    f.crashes += g.ending == Ending::EngineExit;
    f.illegal += g.ending == Ending::IllegalMove;
    f.stalls += g.ending == Ending::Stalled;
  }
  if (g.ending == Ending::ResignAdjudication) {
    const bool whiteLost = g.result == GameResult::BlackWins;
    ++faults[whiteLost == firstWhite ? 0 : 1].resigned;
  }
  if (!cfg.quiet)
    std::printf("Game %d (%s - %s): %s {%s}\n", g.round, g.white.c_str(), g.black.c_str(), result_text(g.result),
                g.reason.c_str());
  const int done = tally.games();
  const double l = llr();
  if (done % cfg.reportEvery == 0 || done == cfg.games || sprt_decided(l)) print_interim();
  std::fflush(stdout);
  // Other slots can still deliver a finished game after the decision; sprtStop keeps the request
  // from being made again.
  if (sprt_decided(l) && !sprtStop) {
    sprtStop = true;
    request_stop();
  }
}

// Reads the shared counts without locking, because record() calls it with the mutex held.
void Match::print_interim() {
  const EloEstimate e = estimate();
  const double minutes = std::chrono::duration<double>(SteadyClock::now() - startTime).count() / 60;
  // Only games of this run set the rate: 40 games in 10 minutes give 4 a minute, and with 100 left
  // the ETA is 100 / 4 * 60 = 1500 seconds.
  const double rate = minutes > 0 ? playedNow / minutes : 0;
  std::printf("[%d/%d] %s vs %s: +%d -%d =%d  Elo %s +/- %s  LOS %.1f%%", tally.games(), cfg.games,
              cfg.engines[0].name.c_str(), cfg.engines[1].name.c_str(), tally.wins, tally.losses, tally.draws,
              elo_text(e.elo).c_str(), elo_text(e.error).c_str(), e.los * 100);
  if (cfg.sprt.enabled)
    std::printf("  LLR %.2f (%.2f, %.2f)", llr(), cfg.sprt.lower_bound(), cfg.sprt.upper_bound());
  std::printf("  %.1f games/min  ETA %s\n", rate,
              rate > 0 ? duration_text((cfg.games - tally.games()) / rate * 60).c_str() : "?");
}

// Called after the threads are joined, so it takes no lock. The score, the Elo and the colour wins
// include resumed games; the endings, faults and latency cover this run alone, because resume()
// does not restore them.
void Match::print_summary() {
  const char* a = cfg.engines[0].name.c_str();
  const char* b = cfg.engines[1].name.c_str();
  const EloEstimate e = estimate();
  std::printf("\n=== %s vs %s: %d of %d games", a, b, tally.games(), cfg.games);
  if (resumed) std::printf(" (%d from the PGN)", resumed);
  std::printf(" ===\n");
  std::printf("Score of %s vs %s: %d - %d - %d  [%.3f]\n", a, b, tally.wins, tally.losses, tally.draws, tally.score());
  std::printf("White wins %d, black wins %d, draws %d\n", whiteWins, blackWins, tally.draws);
  if (cfg.paired)
    std::printf("Elo difference: %s +/- %s (95%%, pentanomial over %d pairs), LOS %.1f%%\n"
                "Pairs worth 0, 1/2, 1, 3/2, 2 points to %s: %d %d %d %d %d\n",
                elo_text(e.elo).c_str(), elo_text(e.error).c_str(), tally.pair_count(), e.los * 100, a,
                tally.pairs[0], tally.pairs[1], tally.pairs[2], tally.pairs[3], tally.pairs[4]);
  else
    std::printf("Elo difference: %s +/- %s (95%%, trinomial over %d games), LOS %.1f%%\n", elo_text(e.elo).c_str(),
                elo_text(e.error).c_str(), tally.games(), e.los * 100);
  if (cfg.sprt.enabled) {
    const double l = llr();
    std::printf("SPRT elo0 %g elo1 %g alpha %g beta %g: LLR %.2f, bounds (%.2f, %.2f): %s\n", cfg.sprt.elo0,
                cfg.sprt.elo1, cfg.sprt.alpha, cfg.sprt.beta, l, cfg.sprt.lower_bound(), cfg.sprt.upper_bound(),
                l >= cfg.sprt.upper_bound()   ? "H1 accepted"
                : l <= cfg.sprt.lower_bound() ? "H0 accepted"
                                              : "no decision");
  }
  std::printf("Endings: checkmate %d, stalemate %d, repetition %d, fifty moves %d, material %d\n",
              endings[int(Ending::Checkmate)], endings[int(Ending::Stalemate)], endings[int(Ending::Repetition)],
              endings[int(Ending::FiftyMoves)], endings[int(Ending::Material)]);
  std::printf("Adjudications: resign %d, draw %d, ply limit %d\n", endings[int(Ending::ResignAdjudication)],
              endings[int(Ending::DrawAdjudication)], endings[int(Ending::PlyLimit)]);
  const int w = int(std::max<std::size_t>(std::max(cfg.engines[0].name.size(), cfg.engines[1].name.size()), 9));
  std::printf("%-16s %*s %*s\n", "By engine", w, a, w, b);
  auto row = [&](const char* label, int Faults::*field) {
    std::printf("  %-14s %*d %*d\n", label, w, faults[0].*field, w, faults[1].*field);
  };
  row("time forfeits", &Faults::forfeits);
  row("crashes", &Faults::crashes);
  row("illegal moves", &Faults::illegal);
  row("stalls", &Faults::stalls);
  row("restarts", &Faults::restarts);
  row("resigned", &Faults::resigned);
  if (latency.turnaround.count)
    std::printf("Tool latency per move (bestmove read to next go written): mean %.3f ms, max %.3f ms over %lld moves\n"
                "Write of position and go (engine already on the clock): mean %.3f ms, max %.3f ms\n",
                latency.turnaround.mean(), latency.turnaround.maxMs, latency.turnaround.count,
                latency.handover.mean(), latency.handover.maxMs);
  std::fflush(stdout);
}

int Match::run() {
  std::string error;
  if (!prepare(error)) {
    std::fprintf(stderr, "velmora-match: %s\n", error.c_str());
    return 1;
  }
  startTime = SteadyClock::now();
  std::printf("%s vs %s: %d games (%zu still to play), concurrency %d, %s%s\n", cfg.engines[0].name.c_str(),
              cfg.engines[1].name.c_str(), cfg.games, pending.size(), cfg.concurrency,
              startposOnly ? "from the start position" : (std::to_string(openings.size()) + " openings").c_str(),
              cfg.shuffle ? (", shuffled with seed " + std::to_string(cfg.seed)).c_str() : "");
  std::fflush(stdout);

  // A resumed match may already be past an SPRT bound; then no engine is started and only the
  // summary follows.
  const bool decided = sprt_decided(llr()) && tally.games() > 0;
  // No more slots than rounds: concurrency 8 with 3 rounds pending starts 3 pairs of engines.
  const int slots = int(std::min<std::size_t>(std::size_t(cfg.concurrency), pending.size()));
  std::vector<std::unique_ptr<Slot>> slot;
  if (!decided && slots > 0) {
    for (int i = 0; i < slots; ++i)
      slot.push_back(std::make_unique<Slot>(cfg));
    // The first slot starts here, so that a broken engine command gives one clear
    // error before any thread runs.
    if (!start_slot(*slot[0], error)) {
      slot[0]->first.kill();
      slot[0]->second.kill();
      if (pgnFile) std::fclose(pgnFile);
      if (stop_requested()) return 128 + stop_signal();
      std::fprintf(stderr, "velmora-match: %s\n", error.c_str());
      return 1;
    }
    std::vector<std::thread> threads;
    // Each lambda holds a reference to an element of slot, so the vector must not grow from here
    // until the joins.
    for (auto& s : slot)
      threads.emplace_back([this, &s] { play(*s); });
    for (auto& t : threads) t.join();
    for (auto& s : slot) {
      latency.merge(s->latency);
      faults[0].restarts += s->first.restarts();
      faults[1].restarts += s->second.restarts();
    }
  }
  if (pgnFile) std::fclose(pgnFile);

  if (stop_signal()) std::printf("\nStopped by signal %d after %d games.\n", stop_signal(), tally.games());
  print_summary();
  // Checked before the signal, so an error gives status 1 even when a signal came as well.
  if (!fatalError.empty()) {
    std::fprintf(stderr, "velmora-match: %s\n", fatalError.c_str());
    return 1;
  }
  return stop_signal() ? 128 + stop_signal() : 0;
}

}  // namespace

int run_match(const MatchConfig& config) {
  Match match(config);
  return match.run();
}

}  // namespace Torvane::Match
