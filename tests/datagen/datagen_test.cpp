// The self-play generator: reading a search's outcome from the engine's text,
// the rules and adjudications that end a game (with a scripted searcher, so the
// thresholds are hit exactly), real games with the engine in this process, and
// the program itself: its files replay legally, a seed repeats its games, a
// second run adds shards, a killed or starved run leaves every whole game
// readable, and bad input fails with a clear message.

#include <fcntl.h>
#include <lzma.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "datagen/datagen.h"
#include "datagen/engine.h"
#include "datagen/game.h"
#include "frontend/notation.h"
#include "games/gamebinary.h"
#include "games/gameline.h"
#include "games/reader.h"
#include "games/games_fixtures.h"
#include "games/shard.h"
#include "nnue/random_network.h"
#include "tablebase/tbprobe.h"
#include "train/convert.h"

using namespace Torvane;
using namespace Torvane::Datagen;
using namespace Torvane::Games;
namespace fs = std::filesystem;

namespace {

const std::string Datagen = std::string(VELMORA_BINARY_DIR) + "/velmora-datagen";

// Nodes a move in the tests' games: enough for real games, few enough for
// seconds, fewer still under the sanitizers.
#ifdef VELMORA_SANITIZED
const std::string Nodes = "100";
constexpr std::size_t Many = 6;  // games before a run is killed or its disk fills
#else
const std::string Nodes = "300";
constexpr std::size_t Many = 12;
#endif

void engine_tables() {
  static bool done = false;
  if (done) return;
  std::string error;
  ASSERT_TRUE(configure_engine(EngineConfig{}, error)) << error;
  done = true;
}

// A fresh folder under the system's temporary directory, removed at the end.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-datagen-XXXXXX").string();
    path = mkdtemp(&pattern[0]) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// ---------------------------------------------------------------------------
// Reading the shards back, independently of the writer.

struct Decoded {
  std::string text;
  bool complete = false;  // every stream ended properly
  std::string error;      // why not, when not
};

Decoded decode_xz(const std::string& path) {
  Decoded d;
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
    d.error = "no decoder";
    return d;
  }
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  std::uint8_t out[1 << 16];
  lzma_ret r;
  do {
    s.next_out = out;
    s.avail_out = sizeof out;
    r = lzma_code(&s, LZMA_FINISH);
    d.text.append(reinterpret_cast<char*>(out), sizeof out - s.avail_out);
  } while (r == LZMA_OK);
  lzma_end(&s);
  d.complete = r == LZMA_STREAM_END;
  if (!d.complete) d.error = "lzma code " + std::to_string(int(r));
  return d;
}

// The whole lines of a decoded text; `cut` tells whether text followed the last newline.
std::vector<std::string> whole_lines(const std::string& text, bool* cut = nullptr) {
  std::vector<std::string> lines;
  std::size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (cut) *cut = start != text.size();
  return lines;
}

std::vector<std::string> shards_in(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().string().size() > 7 &&
        e.path().string().compare(e.path().string().size() - 7, 7, ".txt.xz") == 0)
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// ---------------------------------------------------------------------------
// Replaying a game line with the engine's move parser and checking its end
// against the rules, counted here without the generator's own rule code.

struct Replayed {
  std::string result;
  std::string endedBy;  // "checkmate", "stalemate", "repetition", "fifty", "material" or ""
  int positions = 0;
  std::vector<std::string> scores;
  int finalPieces = 0;
  std::string finalFen;
};

bool only_dead_material(const Position& pos) {
  if (pos.pieces(PAWN) || pos.pieces(ROOK) || pos.pieces(QUEEN)) return false;
  return popcount(pos.pieces(KNIGHT) | pos.pieces(BISHOP)) <= 1;
}

// Empty on success, else what is wrong with the line.
std::string replay(const std::string& line, Replayed& out) {
  const std::vector<std::string> fields = split(line, '|');
  if (fields.size() != 3) return "not three fields: " + line.substr(0, 80);
  std::string reason;
  if (!Position::validate_fen(fields[0], false, reason)) return "bad FEN " + fields[0];
  if (split(fields[0], ' ').size() != 6) return "FEN without six fields: " + fields[0];
  out.result = fields[1];
  if (out.result != "1-0" && out.result != "0-1" && out.result != "1/2-1/2")
    return "bad result " + out.result;

  const std::vector<std::string> words = split(fields[2], ' ');
  if (words.empty() || words.size() % 2) return "moves and scores do not pair up";

  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fields[0], false, &states.back(), nullptr);
  std::map<Key, int> seen;
  seen[pos.key()] = 1;
  static const std::regex ScoreText("-?[0-9]+|#-?[1-9][0-9]*");

  for (std::size_t i = 0; i < words.size(); i += 2) {
    std::string text = words[i];
    const Move m = UCI::to_move(pos, text);
    if (m == MoveNone) return "illegal move " + words[i] + " at " + pos.fen();
    if (!std::regex_match(words[i + 1], ScoreText)) return "bad score " + words[i + 1];
    out.scores.push_back(words[i + 1]);
    // The game must not have gone on past an end the rules impose.
    if (pos.rule50_count() >= 100) return "played on after fifty moves at " + pos.fen();
    if (seen[pos.key()] >= 3) return "played on after a threefold repetition at " + pos.fen();
    if (only_dead_material(pos)) return "played on with dead material at " + pos.fen();
    states.emplace_back();
    pos.do_move(m, states.back());
    if (pos.rule50_count() == 0) seen.clear();
    ++seen[pos.key()];
  }
  out.positions = int(words.size() / 2);
  out.finalPieces = popcount(pos.pieces());
  out.finalFen = pos.fen();

  const bool noMoves = MoveList<Legal>(pos).size() == 0;
  if (noMoves && pos.checkers())
    out.endedBy = "checkmate";
  else if (noMoves)
    out.endedBy = "stalemate";
  else if (pos.rule50_count() >= 100)
    out.endedBy = "fifty";
  else if (seen[pos.key()] >= 3)
    out.endedBy = "repetition";
  else if (only_dead_material(pos))
    out.endedBy = "material";

  const std::string winner = pos.side_to_move() == WHITE ? "0-1" : "1-0";
  if (out.endedBy == "checkmate" && out.result != winner) return "mate recorded as " + out.result;
  if (!out.endedBy.empty() && out.endedBy != "checkmate" && out.result != "1/2-1/2")
    return out.endedBy + " recorded as " + out.result;
  // A decisive result that the rules did not give needs the tables or a
  // winning score for the winner.
  if (out.endedBy.empty() && out.result != "1/2-1/2" && out.finalPieces > 5) {
    const std::string& last = out.scores.back();
    const bool lastMoverWins = (pos.side_to_move() == BLACK) == (out.result == "1-0");
    const bool lastScoreWins = last[0] == '#' ? last[1] != '-' : std::atoi(last.c_str()) >= 1500;
    if (lastMoverWins != lastScoreWins)
      return "decisive result " + out.result + " against the last score " + last;
  }
  return "";
}

// ---------------------------------------------------------------------------
// A searcher that plays random legal moves with scores from a script.

class ScriptedSearcher : public Searcher {
 public:
  explicit ScriptedSearcher(std::vector<std::string> script) : script(std::move(script)) {}

  void new_game() override {
    ++newGames;
    inGame = 0;
  }

  bool search(const SearchRequest& request, SearchResult& result, std::string&) override {
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(request.startFen, false, &states.back(), nullptr);
    for (Move m : *request.moves) {
      states.emplace_back();
      pos.do_move(m, states.back());
    }
    MoveList<Legal> moves(pos);
    result.best = moves.begin()[rng.below(std::uint32_t(moves.size()))].move;
    const std::string& text = newGames <= dropGames && inGame == 0
                                  ? std::string("-401")
                                  : script[std::min(inGame, script.size() - 1)];
    ++inGame;
    result.score.text = text;
    result.score.mate = text[0] == '#';
    result.score.value = result.score.mate ? (text[1] == '-' ? -SearchScore::MateScore : SearchScore::MateScore)
                                           : std::atoi(text.c_str());
    result.nodes = 1;
    return true;
  }

  std::vector<std::string> script;
  std::size_t inGame = 0;
  int newGames = 0;
  int dropGames = 0;  // the first search of this many games scores -401
  Rng rng{12345};
};

// ---------------------------------------------------------------------------
// Running the program.

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

pid_t start_datagen(const std::vector<std::string>& args, const std::string& errFile,
                    rlim_t fileSizeLimit = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that a test can kill it with its workers
    if (fileSizeLimit) {
      rlimit lim{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>(Datagen.c_str())};
    // These tests read the shards as text; the binary form has tests of its own.
    static std::string formatFlag = "--format", text = "text";
    if (std::find(args.begin(), args.end(), "--format") == args.end()) {
      argv.push_back(formatFlag.data());
      argv.push_back(text.data());
    }
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(Datagen.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return -1;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RunResult run_datagen_program(const std::vector<std::string>& args, const TempDir& tmp,
                              rlim_t fileSizeLimit = 0) {
  RunResult r;
  const std::string errFile = tmp / "stderr.txt";
  r.status = wait_status(start_datagen(args, errFile, fileSizeLimit));
  r.err = read_file(errFile);
  return r;
}

// Every line of every shard in dir, each checked by replay; `complete` is set
// to whether every shard decoded without a cut. The trainer's reader and parser
// must take the same lines as they are, and report a cut shard as a fault only
// after its last whole game.
std::vector<std::string> checked_games(const std::string& dir, bool& complete) {
  std::vector<std::string> all;
  complete = true;
  GameParser parser;
  for (const std::string& file : shards_in(dir)) {
    const Decoded d = decode_xz(file);
    bool cut = false;
    const std::vector<std::string> lines = whole_lines(d.text, &cut);
    EXPECT_FALSE(cut) << file << ": the decodable part does not end after a whole game";
    complete = complete && d.complete;
    for (const std::string& line : lines) {
      Replayed g;
      const std::string why = replay(line, g);
      EXPECT_EQ(why, "") << file;
      all.push_back(line);
    }

    LineReader reader;
    EXPECT_TRUE(reader.open(file)) << reader.error();
    std::vector<std::string> read;
    std::string_view view;
    while (reader.next(view)) {
      read.emplace_back(view);
      Game game;
      std::string reason;
      EXPECT_TRUE(parser.parse(view, game, reason)) << file << ": " << reason;
      const std::string_view moves = view.substr(view.rfind('|') + 1);
      EXPECT_EQ(game.positions.size(), std::size_t(std::count(moves.begin(), moves.end(), ' ') + 1) / 2)
          << file;
    }
    EXPECT_EQ(read, lines) << file;
    EXPECT_EQ(reader.failed(), !d.complete) << file << ": " << reader.error();
  }
  return all;
}

}  // namespace

// ---------------------------------------------------------------------------

// The training files' score text is that of the search's line: centipawns
// smoothed with the previous iteration, mates in moves with their sign.
TEST(DatagenSearchScore, TheTextOfTheSearchLine) {
  const struct {
    Value score, previous;
    const char* text;
    int value;
  } cases[] = {
      {Value(0), Value(0), "0", 0},
      {Value(PawnValueEg), Value(PawnValueEg), "100", 100},
      {Value(-2 * PawnValueEg), Value(-2 * PawnValueEg), "-200", -200},
      {mate_in(1), mate_in(1), "#1", SearchScore::MateScore},
      {mate_in(5), Value(0), "#3", SearchScore::MateScore},
      {mated_in(4), Value(0), "#-2", -SearchScore::MateScore},
  };
  for (const auto& c : cases) {
    const SearchScore s = search_score(c.score, c.previous);
    EXPECT_EQ(s.text, c.text) << c.score;
    EXPECT_EQ(s.value, c.value) << c.score;
    EXPECT_EQ(s.mate, c.text[0] == '#') << c.score;
  }
  // Small swings are smoothed as the line shows them.
  EXPECT_EQ(search_score(Value(PawnValueEg / 2), Value(0)).text, UCI::value(Value(PawnValueEg / 2), Value(0)).substr(3));
}

// The rules themselves are the game library's (tests/games/rules_test.cpp); the
// generator names them with its own reasons.
TEST(DatagenRules, TheRulesEndGamesWithTheirOwnReasons) {
  engine_tables();
  const struct {
    const char* fen;
    EndReason reason;
  } cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", EndReason::Checkmate},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", EndReason::Stalemate},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 100 80", EndReason::FiftyMoves},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", EndReason::Material},
      {"4k3/p7/8/8/8/8/8/4K3 w - - 0 1", EndReason::None},
  };
  for (const auto& c : cases) {
    StateInfo st;
    Position pos;
    pos.set(c.fen, false, &st, nullptr);
    EXPECT_EQ(reason_name(rules_end(pos)), std::string(reason_name(c.reason))) << c.fen;
  }
}

TEST(DatagenAdjudication, ThresholdsEndTheScriptedGameAtExactlyTheRightPly) {
  engine_tables();
  // One middlegame placement at different game plies: "w ... 20" is ply 38,
  // "w ... 41" ply 80, "w ... 196" ply 390, "b ... 190" ply 379.
  const std::string placement = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R ";
  struct Case {
    const char* name;
    std::vector<std::string> script;  // scores of the searches in order; the last repeats
    const char* rest;                 // the FEN after the placement
    const char* result;
    EndReason reason;
    int moves;
    int dropGames = 0;  // openings whose first search scores -401
  } cases[] = {
      // Six plies in a row at 1500 or more for White, mates included: White wins.
      {"resign", {"20", "-10", "1600", "-1500", "#4", "-1700", "1800", "#-3"}, "w KQ - 0 20", "1-0",
       EndReason::Resignation, 8},
      // A 1499 breaks the run; a new one of six starts after it.
      {"resign after a break",
       {"20", "1600", "-1600", "1499", "-1600", "1600", "-1600", "1600", "-1600", "1600"},
       "w KQ - 0 20", "0-1", EndReason::Resignation, 10},
      // Both sides think they are winning: nobody resigns; the cap at ply 400 ends it.
      {"no agreement", {"0", "1600"}, "w KQ - 0 196", "1/2-1/2", EndReason::PlyCap, 10},
      {"black wins", {"0", "-1600", "1600", "-1600", "1600", "-1600", "1600"}, "b KQ - 0 190",
       "0-1", EndReason::Resignation, 7},
      // Twelve level scores end the game once it is past ply 80 ...
      {"draw", {"8", "-8", "0"}, "w KQ - 0 41", "1/2-1/2", EndReason::DrawScore, 12},
      {"draw after a run", {"9", "50", "-70", "30", "5", "-2", "0"}, "w KQ - 0 41", "1/2-1/2",
       EndReason::DrawScore, 4 + 12},
      // ... and not before: from ply 38 it takes until the position at ply 81.
      {"draw waits for ply 80", {"0"}, "w KQ - 0 20", "1/2-1/2", EndReason::DrawScore, 81 - 38},
      // The first search decides whether an opening is played at all.
      {"opening at 400 kept", {"400", "1600"}, "w KQ - 0 196", "1/2-1/2", EndReason::PlyCap, 10},
      {"opening at -401 dropped", {"100"}, "w KQ - 0 196", "1/2-1/2", EndReason::PlyCap, 10, 2},
  };
  for (const Case& c : cases) {
    GameSettings settings;
    settings.minPlies = settings.maxPlies = 0;
    settings.openings = {placement + c.rest};
    ScriptedSearcher searcher(c.script);
    searcher.dropGames = c.dropGames;
    Rng rng(7);
    SelfPlayGame game;
    std::string error;
    ASSERT_TRUE(play_game(searcher, settings, rng, game, error)) << c.name << ": " << error;
    EXPECT_EQ(result_text(game.result), std::string(c.result)) << c.name;
    EXPECT_EQ(reason_name(game.reason), std::string(reason_name(c.reason))) << c.name;
    EXPECT_EQ(int(game.moves.size()), c.moves) << c.name;
    EXPECT_EQ(game.droppedOpenings, c.dropGames) << c.name;
    EXPECT_EQ(searcher.newGames, 1 + c.dropGames) << c.name;
    EXPECT_EQ(game.scores.size(), game.moves.size());
    EXPECT_EQ(game.scores[0], c.script[0]) << c.name;
  }
}

TEST(DatagenOpenings, RandomPliesOnTheStartPositionOrOnTheGivenOnes) {
  engine_tables();
  GameSettings settings;  // the initial position and 8-9 random plies
  std::set<std::string> fens;
  Rng rng(99);
  for (int i = 0; i < 200; ++i) {
    std::string fen;
    ASSERT_TRUE(make_opening(settings, rng, fen));
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    EXPECT_TRUE(pos.game_ply() == 8 || pos.game_ply() == 9) << fen;
    EXPECT_EQ(rules_end(pos), EndReason::None) << fen;
    fens.insert(fen);
  }
  EXPECT_GT(fens.size(), 190u);  // random plies rarely meet

  // From a file, a few plies on one of its positions; the same seed, the same ones.
  settings.openings = {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
                       "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"};
  settings.minPlies = 2;
  settings.maxPlies = 4;
  Rng a(5), b(5);
  std::set<int> plies;
  for (int i = 0; i < 100; ++i) {
    std::string fa, fb;
    ASSERT_TRUE(make_opening(settings, a, fa));
    ASSERT_TRUE(make_opening(settings, b, fb));
    EXPECT_EQ(fa, fb);
    StateInfo st;
    Position pos;
    pos.set(fa, false, &st, nullptr);
    plies.insert(pos.game_ply());
  }
  // Plies 1 or 4 of the two openings, and 2 to 4 more.
  EXPECT_EQ(plies, (std::set<int>{3, 4, 5, 6, 7, 8}));

  // Nothing playable: the only opening is mate already.
  settings.openings = {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3"};
  settings.minPlies = settings.maxPlies = 0;
  std::string fen;
  EXPECT_FALSE(make_opening(settings, a, fen, 50));
}

TEST(DatagenLine, TheTrainingFileFormat) {
  engine_tables();
  SelfPlayGame game;
  game.startFen = "r3k2r/8/8/8/8/8/1p6/R3K2R w KQkq - 0 1";
  game.result = Result::BlackWins;
  StateInfo st;
  Position pos;
  pos.set(game.startFen, false, &st, nullptr);
  // Castling is written as the king's two-square move, promotions in lower case.
  for (std::string m : {"e1g1"}) game.moves.push_back(UCI::to_move(pos, m));
  StateInfo st2;
  pos.do_move(game.moves[0], st2);
  std::string promo = "b2b1q";
  game.moves.push_back(UCI::to_move(pos, promo));
  game.scores = {"-35", "#-4"};
  EXPECT_EQ(game_line(game), "r3k2r/8/8/8/8/8/1p6/R3K2R w KQkq - 0 1|0-1|e1g1 -35 b2b1q #-4");
}

// ---------------------------------------------------------------------------
// Real games: the engine's own search in this process.

class DatagenEngineGames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(configure_engine(EngineConfig{}, error)) << error;
    start_search_thread();
  }
  static void TearDownTestSuite() { stop_search_thread(); }

  static std::vector<std::string> play(const GameSettings& settings, std::uint64_t seed, int n) {
    EngineSearcher searcher;
    Rng rng(seed);
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
      SelfPlayGame game;
      std::string error;
      EXPECT_TRUE(play_game(searcher, settings, rng, game, error)) << error;
      EXPECT_GT(game.nodes, 0u);
      lines.push_back(game_line(game));
    }
    return lines;
  }
};

TEST_F(DatagenEngineGames, GamesReplayLegallyAndRepeatForTheSameSeed) {
  GameSettings settings;
  settings.nodes = std::stoi(Nodes);
  const std::vector<std::string> first = play(settings, 21, 4);
  for (const std::string& line : first) {
    Replayed g;
    EXPECT_EQ(replay(line, g), "");
    EXPECT_GT(g.positions, 0);
  }
  EXPECT_EQ(play(settings, 21, 4), first);
  EXPECT_NE(play(settings, 22, 1)[0], first[0]);
}

TEST_F(DatagenEngineGames, ScoresAreThoseOfTheSearchAsAGuiSeesThem) {
  // From this position the search finds the mate in one at once.
  GameSettings settings;
  settings.nodes = 2000;
  settings.minPlies = settings.maxPlies = 0;
  settings.openings = {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1"};
  settings.maxOpeningScore = 100000;
  Rng rng(1);
  EngineSearcher searcher;
  SelfPlayGame game;
  std::string error;
  ASSERT_TRUE(play_game(searcher, settings, rng, game, error)) << error;
  EXPECT_EQ(game_line(game), "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1|1-0|a1a8 #1");
  EXPECT_EQ(game.reason, EndReason::Checkmate);
}

TEST_F(DatagenEngineGames, TablebasesEndTheGameWithTheirVerdict) {
  const std::string syzygy = std::getenv("VELMORA_SYZYGY") ? std::getenv("VELMORA_SYZYGY")
                                                           : std::string(VELMORA_SHARED_DIR) + "/syzygy";
  if (!fs::exists(syzygy + "/KRPvKR.rtbw")) GTEST_SKIP() << "no tablebases in " << syzygy;
  EngineConfig config;
  config.syzygyPath = syzygy;
  std::string error;
  // The generator's standard output stays empty, though the engine announces
  // the tables it finds whenever it is set up or reset.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(configure_engine(config, error)) << error;

  // Six pieces; the rook takes the loose knight and the tables take over.
  GameSettings settings;
  settings.nodes = 2000;
  settings.minPlies = settings.maxPlies = 0;
  settings.openings = {"1r5k/8/8/8/3n4/8/P7/3R2K1 w - - 0 1"};
  settings.tablebasePieces = tablebase_pieces();
  settings.maxOpeningScore = 100000;
  Rng rng(3);
  EngineSearcher searcher;
  SelfPlayGame game;
  ASSERT_TRUE(play_game(searcher, settings, rng, game, error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(game.reason, EndReason::Tablebase);

  Replayed g;
  ASSERT_EQ(replay(game_line(game), g), "");
  EXPECT_LE(g.finalPieces, 5);
  StateInfo st;
  Position pos;
  pos.set(g.finalFen, false, &st, nullptr);
  Tablebases::ProbeState state;
  const int wdl = Tablebases::probe_wdl(pos, &state);
  ASSERT_NE(state, Tablebases::FAIL);
  const bool whiteToMove = pos.side_to_move() == WHITE;
  const std::string expected = wdl == 2 ? (whiteToMove ? "1-0" : "0-1")
                               : wdl == -2 ? (whiteToMove ? "0-1" : "1-0")
                                           : "1/2-1/2";
  EXPECT_EQ(g.result, expected) << g.finalFen;

  ASSERT_TRUE(configure_engine(EngineConfig{}, error)) << error;
}

TEST_F(DatagenEngineGames, ANetworkFileEvaluatesTheGames) {
  TempDir tmp;
  const std::string net = tmp / "random.nnue";
  {
    std::ofstream out(net, std::ios::binary);
    VelmoraTest::PlainNetwork::random(4, VelmoraTest::PlainNetwork::Scale::Typical, "test").write(out);
  }
  EngineConfig config;
  config.useNetwork = true;
  config.networkFile = net;
  std::string error;
  ASSERT_TRUE(configure_engine(config, error)) << error;
  GameSettings settings;
  settings.nodes = 200;
  settings.maxOpeningScore = 100000;  // a random network's scores are anything
  const std::vector<std::string> withNet = play(settings, 8, 1);
  Replayed g;
  EXPECT_EQ(replay(withNet[0], g), "");

  ASSERT_TRUE(configure_engine(EngineConfig{}, error)) << error;
  EXPECT_NE(play(settings, 8, 1)[0], withNet[0]);

  // A file that is not a network is refused with a reason.
  std::ofstream(tmp / "bad.nnue") << "not a network";
  config.networkFile = tmp / "bad.nnue";
  EXPECT_FALSE(configure_engine(config, error));
  EXPECT_NE(error.find("does not load"), std::string::npos) << error;
  ASSERT_TRUE(configure_engine(EngineConfig{}, error)) << error;
}

// ---------------------------------------------------------------------------
// Shards

TEST(DatagenShard, StreamsDecodeToTheLinesWrittenAndAWriteErrorIsReported) {
  TempDir tmp;
  std::vector<std::string> lines;
  for (int i = 0; i < 23; ++i) lines.push_back("game " + std::to_string(i) + std::string(i * 7, 'x'));
  std::string error;
  {
    ShardWriter w(5);  // streams of 5 games: 4 whole ones and a last of 3
    ASSERT_TRUE(w.create(tmp / "a.txt.xz", error)) << error;
    for (const std::string& l : lines) ASSERT_TRUE(w.write_game(l, error)) << error;
    EXPECT_EQ(w.games(), 23u);
    ASSERT_TRUE(w.close(error)) << error;
  }
  Decoded d = decode_xz(tmp / "a.txt.xz");
  EXPECT_TRUE(d.complete) << d.error;
  EXPECT_EQ(whole_lines(d.text), lines);

  // An existing shard is never overwritten.
  ShardWriter again;
  EXPECT_FALSE(again.create(tmp / "a.txt.xz", error));
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;

  // Every prefix of the file ends in a cut, after whole lines only.
  const std::string bytes = read_file(tmp / "a.txt.xz");
  std::size_t best = 0;
  for (std::size_t n = 1; n < bytes.size(); n += 7) {
    std::ofstream(tmp / "cut.txt.xz", std::ios::binary) << bytes.substr(0, n);
    d = decode_xz(tmp / "cut.txt.xz");
    bool cut = false;
    const std::vector<std::string> got = whole_lines(d.text, &cut);
    EXPECT_FALSE(d.complete);
    ASSERT_LE(got.size(), lines.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), lines.begin())) << n;
    best = std::max(best, got.size());
  }
  EXPECT_GE(best, 20u);

  // A full disk.
  const int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    ShardWriter w;
    w.adopt(full, "/dev/full");
    EXPECT_FALSE(w.write_game("a game", error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_FALSE(w.write_game("another", error));
  }
}

// ---------------------------------------------------------------------------
// The program

TEST(DatagenProgram, ShortRunsReplayLegallyAndASecondRunAddsShards) {
  TempDir tmp;
  const std::string out = tmp / "data";
  RunResult r = run_datagen_program(
      {"--out", out, "--games", "5", "--threads", "2", "--nodes", Nodes, "--seed", "11"}, tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("run 1 finished: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("games 5 "), std::string::npos) << r.err;

  std::vector<std::string> shards = shards_in(out);
  ASSERT_EQ(shards.size(), 2u);
  EXPECT_EQ(fs::path(shards[0]).filename(), "classical-n" + Nodes + "-s11-r0001-w00.txt.xz");
  const std::string before = read_file(shards[0]) + read_file(shards[1]);
  bool complete = false;
  const std::vector<std::string> first = checked_games(out, complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(first.size(), 5u);

  // The same command again: new shards beside the old, untouched ones, other games.
  r = run_datagen_program(
      {"--out", out, "--games", "3", "--threads", "2", "--nodes", Nodes, "--seed", "11"}, tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  shards = shards_in(out);
  ASSERT_EQ(shards.size(), 4u);
  EXPECT_EQ(fs::path(shards[2]).filename(), "classical-n" + Nodes + "-s11-r0002-w00.txt.xz");
  EXPECT_EQ(read_file(shards[0]) + read_file(shards[1]), before);
  const std::vector<std::string> both = checked_games(out, complete);
  EXPECT_EQ(both.size(), 8u);
  EXPECT_EQ(std::set<std::string>(both.begin(), both.end()).size(), 8u);

  const std::string log = read_file(out + "/datagen-runs.txt");
  EXPECT_NE(log.find("run 1 started: threads 2 nodes " + Nodes + " eval classical"), std::string::npos) << log;
  EXPECT_NE(log.find("run 2 finished"), std::string::npos) << log;
}

// Machines that each start in an empty folder number their runs alike; the run
// seed in the shard names keeps the shards of all of them apart when they are
// brought together, and convert takes them in one run.
TEST(DatagenProgram, MachinesWithOtherSeedsWriteShardsOfOtherNames) {
  TempDir tmp;
  std::vector<std::string> all;
  std::set<std::string> names;
  for (const char* seed : {"1", "2", "4294967297"}) {
    const std::string out = tmp / (std::string("machine-") + seed);
    const RunResult r = run_datagen_program({"--out", out, "--games", "2", "--threads", "2", "--nodes", Nodes,
                                             "--seed", seed, "--format", "text"},
                                            tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& shard : shards_in(out)) {
      const std::string name = fs::path(shard).filename();
      EXPECT_NE(name.find(std::string("-s") + seed + "-r0001-"), std::string::npos) << name;
      names.insert(name);
      all.push_back(shard);
    }
  }
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(names.size(), all.size());
  std::set<std::string> games;
  for (const std::string& shard : all)
    for (const std::string& g : whole_lines(decode_xz(shard).text)) games.insert(g);
  EXPECT_EQ(games.size(), 6u) << "every machine plays other games";

  std::vector<std::string> args = {"--out", tmp / "merged", "--min-ply", "0"};
  args.insert(args.end(), all.begin(), all.end());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Train::run_convert(args);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  std::size_t outputs = 0;
  for (const auto& e : fs::directory_iterator(tmp / "merged")) outputs += e.path().extension() == ".bin";
  EXPECT_EQ(outputs, 2 * all.size());
}

TEST(DatagenProgram, TheSameSeedWithOneThreadGivesTheSameGames) {
  TempDir tmp;
  std::vector<std::string> texts;
  for (const char* dir : {"a", "b"}) {
    const RunResult r = run_datagen_program({"--out", tmp / dir, "--games", "3", "--nodes", Nodes,
                                             "--seed", "77", "--random-plies", "4-6"},
                                            tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shards = shards_in(tmp / dir);
    ASSERT_EQ(shards.size(), 1u);
    texts.push_back(decode_xz(shards[0]).text);
  }
  EXPECT_EQ(whole_lines(texts[0]).size(), 3u);
  EXPECT_EQ(texts[0], texts[1]);
}

TEST(DatagenProgram, BinaryShardsHoldTheSameGamesAsText) {
  // Binary is the default form; the same seed plays the same games in either.
  TempDir tmp;
  const std::vector<std::string> common = {"--games", "4", "--nodes", Nodes, "--seed", "78", "--stream-games", "3"};
  std::vector<std::string> textArgs = {"--out", tmp / "text", "--format", "text"};
  std::vector<std::string> binaryArgs = {"--out", tmp / "binary", "--format", "binary"};
  textArgs.insert(textArgs.end(), common.begin(), common.end());
  binaryArgs.insert(binaryArgs.end(), common.begin(), common.end());
  RunResult r = run_datagen_program(textArgs, tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_datagen_program(binaryArgs, tmp);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> textShards = shards_in(tmp / "text");
  ASSERT_EQ(textShards.size(), 1u);
  const std::string binaryShard = tmp / ("binary/classical-n" + Nodes + "-s78-r0001-w00.games.xz");
  ASSERT_TRUE(fs::exists(binaryShard));
  const Decoded raw = decode_xz(binaryShard);
  EXPECT_TRUE(raw.complete) << raw.error;
  EXPECT_EQ(static_cast<unsigned char>(raw.text[0]), Games::GameMagic[0]);

  LineReader reader;
  ASSERT_TRUE(reader.open(binaryShard)) << reader.error();
  std::vector<std::string> lines;
  std::string_view view;
  while (reader.next(view)) {
    EXPECT_EQ(reader.record_fault(), "");
    lines.emplace_back(view);
  }
  EXPECT_FALSE(reader.failed()) << reader.error();
  EXPECT_EQ(lines, whole_lines(decode_xz(textShards[0]).text));
  EXPECT_EQ(lines.size(), 4u);
  // A further run in the binary folder takes the next run number.
  EXPECT_EQ(next_run_number(tmp / "binary"), 2);
}

TEST(DatagenProgram, AKilledRunLeavesEveryWholeGameReadable) {
  TempDir tmp;
  const std::string out = tmp / "data";
  const pid_t pid = start_datagen({"--out", out, "--games", "100000", "--threads", "2", "--nodes",
                                   Nodes, "--stream-games", "3", "--seed", "5"},
                                  tmp / "stderr.txt");
  ASSERT_GT(pid, 0);
  // Wait for a few streams' worth of games, then kill the whole process group.
  std::size_t games = 0;
  for (int i = 0; i < 300 && games < Many; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    games = 0;
    if (fs::exists(out))
      for (const std::string& f : shards_in(out)) games += whole_lines(decode_xz(f).text).size();
  }
  kill(-pid, SIGKILL);
  EXPECT_EQ(wait_status(pid), 128 + SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the workers die with the group
  ASSERT_GE(games, Many) << read_file(tmp / "stderr.txt");

  bool complete = true;
  const std::vector<std::string> lines = checked_games(out, complete);
  EXPECT_GE(lines.size(), games);
}

TEST(DatagenProgram, SigtermEndsTheRunWithCompleteShards) {
  TempDir tmp;
  const std::string out = tmp / "data";
  const pid_t pid =
      start_datagen({"--out", out, "--threads", "2", "--nodes", Nodes, "--seed", "6"},
                    tmp / "stderr.txt");
  ASSERT_GT(pid, 0);
  std::size_t games = 0;
  for (int i = 0; i < 300 && games < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    games = 0;
    if (fs::exists(out))
      for (const std::string& f : shards_in(out)) games += whole_lines(decode_xz(f).text).size();
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
  const std::string err = read_file(tmp / "stderr.txt");
  EXPECT_NE(err.find("stopped by signal"), std::string::npos) << err;

  bool complete = false;
  const std::vector<std::string> lines = checked_games(out, complete);
  EXPECT_TRUE(complete);
  EXPECT_GE(lines.size(), games);
}

TEST(DatagenProgram, AStopBeforeAnyGameEndsLeavesNoEmptyShard) {
  // Moves far too slow for a game to end before the signal (the stop comes
  // between moves): no worker has a game to write, and an empty file would
  // read as a cut shard.
  TempDir tmp;
  const std::string out = tmp / "data";
  const pid_t pid = start_datagen({"--out", out, "--threads", "2", "--nodes", "200000", "--seed", "7"},
                                  tmp / "stderr.txt");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 300 && read_file(tmp / "stderr.txt").find(" into ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
  const std::string err = read_file(tmp / "stderr.txt");
  EXPECT_NE(err.find("stopped by signal: ["), std::string::npos) << err;
  EXPECT_NE(err.find("] games 0  positions 0 "), std::string::npos) << err;
  EXPECT_EQ(shards_in(out), std::vector<std::string>{});
  EXPECT_EQ(err.find(".xz"), std::string::npos) << "a removed shard is not listed: " << err;
}

TEST(DatagenProgram, AFullDiskStopsTheRunWithTheShardsIntact) {
  TempDir tmp;
  const std::string out = tmp / "data";
  // The file size limit makes the shards' writes fail as a full disk would.
  const RunResult r = run_datagen_program(
      {"--out", out, "--games", "100000", "--threads", "2", "--nodes", Nodes, "--seed", "9"}, tmp,
      rlim_t(Many * 500));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("whole games"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
  bool complete = true;
  const std::vector<std::string> lines = checked_games(out, complete);
  EXPECT_GE(lines.size(), Many);
}

TEST(DatagenProgram, BadInputFailsWithAClearMessage) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  std::ofstream(tmp / "bad.epd") << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n"
                                    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq\n";
  std::ofstream(tmp / "empty.epd") << "# nothing\n\n";
  std::ofstream(tmp / "bad.nnue") << "not a network";
  fs::create_directory(tmp / "no-tables");
  const std::string out = tmp / "out";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--games", "1"}, "--out DIR is required"},
      {{"--out", out, "--frobnicate", "1"}, "unknown argument --frobnicate"},
      {{"--out", out, "--nodes"}, "--nodes needs a value"},
      {{"--out", out, "--nodes", "0"}, "bad value \"0\" for --nodes"},
      {{"--out", out, "--threads", "many"}, "bad value \"many\" for --threads"},
      {{"--out", out, "--random-plies", "9-3"}, "bad value \"9-3\" for --random-plies"},
      {{"--out", out, "--eval", "magic"}, "bad value \"magic\" for --eval"},
      {{"--out", out, "--games", "3", "--hours", "1"}, "not both"},
      {{"--out", out, "--eval", "classical", "--net", tmp / "bad.nnue"}, "--net needs --eval nnue"},
      {{"--out", out, "--openings", tmp / "missing.epd"}, "cannot read the openings file"},
      {{"--out", out, "--openings", tmp / "bad.epd"}, "bad.epd:2: not a position"},
      {{"--out", out, "--openings", tmp / "empty.epd"}, "holds no position"},
      {{"--out", out, "--net", tmp / "bad.nnue"}, "does not load"},
      {{"--out", out, "--net", tmp / "missing.nnue"}, "does not load"},
      {{"--out", tmp / "file/sub"}, "cannot create the output folder"},
      {{"--out", out, "--syzygy", tmp / "no-tables"}, "no tablebase files found"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_datagen_program(c.args, tmp);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in\n"
                                                        << r.err;
    EXPECT_TRUE(!fs::exists(out) || shards_in(out).empty()) << c.message;
  }

  // A folder whose run log cannot be written: the shards just created go again.
  const std::string noLog = tmp / "no-log";
  fs::create_directories(fs::path(noLog) / "datagen-runs.txt");
  const RunResult r = run_datagen_program({"--out", noLog, "--games", "1", "--threads", "2"}, tmp);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write " + noLog + "/datagen-runs.txt"), std::string::npos) << r.err;
  EXPECT_EQ(shards_in(noLog), std::vector<std::string>{});
}

// One table gives the parser its flags and writes the usage text and the
// README's table, so none of them can leave an option out or show another default.
TEST(DatagenProgram, TheParserUsageAndReadmeShareOneTable) {
  const Cli::CommandLine line = datagen_command_line();
  const std::string usage = line.usage();
  for (const Cli::Option& o : line.options()) {
    EXPECT_NE(usage.find("  " + o.name + " " + o.value + " "), std::string::npos) << o.name;
    DatagenOptions options;
    std::string error;
    EXPECT_FALSE(parse_datagen_args({"--out", "x", o.name}, options, error)) << o.name;
    EXPECT_EQ(error, o.name + " needs a value") << o.name;
  }
  // The generator's reference, wherever the documentation keeps it.
  bool found = false;
  for (const char* doc : {"/README.md", "/datagen/README.md", "/train/README.md"}) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + doc);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    found = found || text.find(line.markdown()) != std::string::npos;
  }
  EXPECT_TRUE(found) << "the documentation's table of the generator's options should read:\n" << line.markdown();
}

TEST(DatagenProgram, OpeningsFromAFile) {
  TempDir tmp;
  // EPD operations after the four fields are ignored; the counters default to "0 1".
  std::ofstream(tmp / "one.epd")
      << "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - bm f1b5; id \"x\";\n";
  const RunResult r = run_datagen_program({"--out", tmp / "data", "--games", "2", "--nodes", Nodes,
                                           "--openings", tmp / "one.epd", "--random-plies", "0"},
                                          tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  bool complete = false;
  const std::vector<std::string> lines = checked_games(tmp / "data", complete);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines)
    EXPECT_EQ(split(line, '|')[0],
              "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 1");
}
