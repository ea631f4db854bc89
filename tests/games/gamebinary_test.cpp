// Binary game records: the round trip to the same text, the move order that
// does not depend on the generator, files cut while being written, and damaged
// records named by file and game.

#include "games/gamebinary.h"
#include "games/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/movegen.h"
#include "frontend/notation.h"
#include "games/shard.h"
#include "games/games_fixtures.h"

namespace Torvane::Test {
namespace {

using Games::GameDecoder;
using Games::GameEncoder;
using Games::LineReader;

// Text games are encoded into records, and the bytes are then decoded directly or written to a
// scratch file and read back with the line reader, which must return the original text.
// binary_record encodes a line, record_body strips the framing and record_from_body puts it back,
// so a test can damage a body and still frame it correctly. read_games keeps two kinds of trouble
// apart: a fault inside one record, after which reading goes on, and a file error, which ends it.
// The files built here start with Magic, which may come again further on.
const std::string Magic(reinterpret_cast<const char*>(Games::GameMagic), sizeof Games::GameMagic);

// 400 plies of knights going out and back, with scores that swing over the
// whole range the text allows.
std::string long_game() {
  const char* moves[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  std::string line = StartFen + "|1/2-1/2|";
  for (int i = 0; i < 400; ++i) {
    if (i) line += ' ';
    line += moves[i % 4];
    // The remainder runs from 0 to 65534, so the score stays within -32767 to 32767: i = 0 gives
    // -32767 and i = 1 gives 7919 - 32767 = -24848. Neighbouring scores lie far apart, so their
    // stored differences are large.
    const int score = (i * 7919) % 65535 - 32767;
    // Every fiftieth ply, from ply 7 on, carries a mate score instead, "#-8" at ply 7, so the
    // differences also cross between mates and centipawns.
    line += ' ' + (i % 50 == 7 ? "#" + std::to_string(i % 2 ? -(i % 1000 + 1) : i % 1000 + 1)
                               : std::to_string(score));
  }
  return line;
}

const std::vector<std::string>& awkward_games() {
  // Built on the first call and returned by reference after that, so iterators taken from separate
  // calls belong to the same vector. Some tests below pass begin() and end() from two calls and
  // rely on this.
  static const std::vector<std::string> games = {
      // Promotions to every piece, captures among them, mate scores at both signs.
      "1r5k/P1P5/8/8/8/8/5p1p/K5R1 w - - 0 60|1-0|a7a8q #3 h2g1n #-3 c7c8n 900 f2f1b -905 a8b8 #1",
      "4k3/8/8/8/8/8/1p6/7K b - - 0 50|0-1|b2b1r #-2 h1h2 #2 b1b5 #-1",
      // Castling both ways for both colours.
      "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 4 12|1/2-1/2|e1g1 15 e8c8 -12 a1d1 3 d8e8 0",
      "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1|0-1|e1c1 -40 e8g8 41",
      // En passant on both sides.
      "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 30|1/2-1/2|e5d6 0 e8d7 0 e1e2 0",
      "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 30|0-1|d4e3 -5 e1e2 5",
      // One move, a mate on the board, and a game with none at all.
      StartFen + "|1-0|e2e4 25",
      StartFen + "|0-1|f2f3 -10 e7e5 20 g2g4 -900 d8h4 #1",
      StartFen + "|1/2-1/2|",
      // Scores at the limits, and deltas that cross from mate to centipawns.
      StartFen + "|1-0|d2d4 32767 d7d5 -32767 c2c4 #1000 e7e6 #-1000 b1c3 0 g8f6 #-1 c1g5 -1",
      long_game(),
  };
  return games;
}

std::string binary_record(const std::string& line) {
  GameEncoder encoder;
  std::string record, reason;
  // A refused line marks the test as failed but does not stop it, because the ASSERT macros cannot
  // be used in a function that returns a value. The message shows the first 120 characters, as the
  // 400-ply game would flood the output.
  EXPECT_TRUE(encoder.encode(line, record, reason)) << reason << "\n" << line.substr(0, 120);
  return record;
}

// The body of a whole record (tag and length stripped).
std::string record_body(const std::string& record) {
  const unsigned char* body = nullptr;
  std::size_t size = 0;
  std::string reason;
  const long long used = Games::next_record(reinterpret_cast<const unsigned char*>(record.data()), record.size(),
                                            body, size, reason);
  // The bytes used must equal the whole record: fewer would mean that the length field disagrees
  // with the body that follows it.
  EXPECT_EQ(used, (long long)record.size()) << reason;
  return std::string(reinterpret_cast<const char*>(body), size);
}

// The inverse of record_body: tag byte, varint length, body. The body is not checked, and the
// length is taken from its present size, so a shortened or lengthened body still gives a record
// whose end the reader can find.
std::string record_from_body(const std::string& body) {
  std::string r(1, char(Games::GameRecordTag));
  Games::put_varint(r, body.size());
  return r + body;
}

std::vector<std::string> read_games(const std::string& path, std::string* error = nullptr,
                                  std::vector<std::string>* faults = nullptr) {
  LineReader reader;
  EXPECT_TRUE(reader.open(path)) << reader.error();
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) {
    // next also returns true for a record it could not decode. The fault must be looked at before
    // the line is used, and the loop carries on with the record after it.
    if (!reader.record_fault().empty()) {
      if (faults) faults->push_back(reader.where() + ": " + reader.record_fault());
      continue;
    }
    lines.emplace_back(line);
  }
  // Read after the loop, since a file error is what makes next return false early; it stays empty
  // when the file simply ended.
  if (error) *error = reader.error();
  return lines;
}

TEST(GameBinary, AwkwardGamesComeBackAsTheSameText) {
  // One decoder serves every game, so anything left over from one game would spoil the text of the
  // next.
  GameDecoder decoder;
  for (const std::string& line : awkward_games()) {
    const std::string body = record_body(binary_record(line));
    std::string back, reason;
    ASSERT_TRUE(decoder.decode(reinterpret_cast<const unsigned char*>(body.data()), body.size(), back, reason))
        << reason;
    EXPECT_EQ(back, line);
  }
  // A position costs a move byte and a score of one to three bytes.
  const std::string longOne = binary_record(long_game());
  // Four bytes a position is the worst case, one for the move and three for the score. The 80 on
  // top cover the FEN, the result, the end marker and the framing.
  EXPECT_LT(longOne.size(), 400u * 4 + 80u);
}

TEST(GameBinary, ScoresOfTheNextPositionCostOneByteWhenTheyAgree) {
  // Each score is stored against minus the one before it.
  const std::string steady = StartFen + "|1/2-1/2|g1f3 20 g8f6 -20 f3g1 21 f6g8 -22";
  const std::string body = record_body(binary_record(steady));
  // FEN length, FEN, result, four pairs of move and score, end marker. After the first score the
  // stored differences are -20 + 20 = 0, 21 - 20 = 1 and -22 + 21 = -1, each small enough for one
  // byte.
  EXPECT_EQ(body.size(), 1 + StartFen.size() + 1 + 4 * 2 + 1);
}

TEST(GameBinary, TheMoveOrderIsTheKeyOrderWhateverTheGeneratorDoes) {
  const std::vector<std::string> fens = {
      StartFen, "r3k2r/1P6/8/3pP3/8/8/6p1/R3K2R w KQkq d6 0 1", "r3k2r/1P6/8/8/3pP3/8/6p1/R3K2R b KQkq e3 0 1"};
  for (const std::string& fen : fens) {
    Position pos;
    StateInfo st;
    pos.set(fen, false, &st, nullptr);
    Move sorted[MaxMoves];
    const int n = Games::sorted_legal_moves(pos, sorted);
    EXPECT_EQ(n, int(MoveList<Legal>(pos).size()));
    // Strictly less, so two moves with equal keys fail as well. A tie would leave their order to
    // the generator, and a stored move index could then mean another move.
    for (int i = 1; i < n; ++i) EXPECT_LT(Games::move_key(sorted[i - 1]), Games::move_key(sorted[i])) << fen;
  }
  // The key is what the text shows: castling by the king's target, promotions apart.
  Position pos;
  StateInfo st;
  pos.set("r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1", false, &st, nullptr);
  std::string text = "e1g1";
  // The key is from * 512 + to * 8 + promotion: three low bits for the promotion piece, six for
  // the target and the rest for the origin. A move without promotion adds 0, a knight 1 and a
  // queen 4.
  EXPECT_EQ(Games::move_key(UCI::to_move(pos, text)), E1 * 512 + G1 * 8);
  text = "b7a8n";
  EXPECT_EQ(Games::move_key(UCI::to_move(pos, text)), B7 * 512 + A8 * 8 + 1);
  text = "b7a8q";
  EXPECT_EQ(Games::move_key(UCI::to_move(pos, text)), B7 * 512 + A8 * 8 + 4);
}

TEST(GameBinary, LinesThatWouldNotComeBackAreRefused) {
  GameEncoder encoder;
  struct Case {
    std::string line, reason;
  };
  // Apart from the illegal e2e5, these lines have a readable meaning but more than one spelling. A
  // record keeps the meaning and not the spelling, so "-0" or "007" would come back as different
  // text.
  const std::vector<Case> cases = {
      {StartFen + "|1-0|e2e4  25", "not in the canonical text form"},
      {StartFen + "|1-0|e2e4 25 ", "not in the canonical text form"},
      {StartFen + "|1-0|e2e4 -0", "not in the canonical text form"},
      {StartFen + "|1-0|e2e4 007", "not in the canonical text form"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1|1-0|a7a8Q 10", "not in the canonical text form"},
      {StartFen + "|1-0|e2e5 10", "illegal move e2e5 at ply 0"},
  };
  for (const Case& c : cases) {
    // The marker text shows that a refused line leaves the caller's output untouched.
    std::string out = "kept", reason;
    EXPECT_FALSE(encoder.encode(c.line, out, reason)) << c.line;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(out, "kept");
  }
  for (const MalformedLine& m : malformed_lines()) {
    std::string out, reason;
    EXPECT_FALSE(encoder.encode(m.line, out, reason)) << m.line;
    EXPECT_TRUE(out.empty());
  }
}

TEST(GameBinary, AFileReadsBackWithTheLineReaderLikeText) {
  ScratchDir dir;
  std::string error;
  {
    // Two streams, each opened by the magic.
    Games::ShardWriter w(4);
    w.set_stream_header(Magic);
    ASSERT_TRUE(w.create(dir / "a.games.xz", error)) << error;
    for (const std::string& line : awkward_games()) ASSERT_TRUE(w.write_record(binary_record(line), error)) << error;
    // The file must be closed before it is read: with the writer still open the reader reports a
    // cut, as the next test shows.
    ASSERT_TRUE(w.close(error)) << error;
  }
  std::string readError;
  EXPECT_EQ(read_games(dir / "a.games.xz", &readError), awkward_games());
  EXPECT_EQ(readError, "");

  // Files joined with cat, and uncompressed records, read the same.
  const std::string bytes = read_bytes(dir / "a.games.xz");
  // The second copy brings its own Magic, so the reader has to accept a stream header after
  // records as well as at the start.
  write_bytes(dir / "twice.games.xz", bytes + bytes);
  std::vector<std::string> twice = awkward_games();
  twice.insert(twice.end(), awkward_games().begin(), awkward_games().end());
  EXPECT_EQ(read_games(dir / "twice.games.xz"), twice);
  std::string plain = Magic;
  for (const std::string& line : awkward_games()) plain += binary_record(line);
  // The closing Magic has no record after it and must not add a game.
  write_bytes(dir / "plain.games", plain + Magic);
  EXPECT_EQ(read_games(dir / "plain.games"), awkward_games());
}

TEST(GameBinary, ACutFileIsReadToItsLastWholeGame) {
  ScratchDir dir;
  std::string error;
  {
    Games::ShardWriter w(100);
    w.set_stream_header(Magic);
    ASSERT_TRUE(w.create(dir / "whole.games.xz", error)) << error;
    for (const std::string& line : awkward_games()) ASSERT_TRUE(w.write_record(binary_record(line), error)) << error;
    // Left open: the stream is cut as a killed writer leaves it.
    const std::string bytes = read_bytes(dir / "whole.games.xz");
    std::size_t previous = 0;
    // Prefixes in steps of seven bytes, from the empty file to within six bytes of the end, so the
    // cuts fall at many different places inside the stream.
    for (std::size_t n = 0; n <= bytes.size(); n += 7) {
      write_bytes(dir / "cut.games.xz", bytes.substr(0, n));
      LineReader reader;
      ASSERT_TRUE(reader.open(dir / "cut.games.xz"));
      std::vector<std::string> lines;
      std::string_view line;
      while (reader.next(line)) {
        EXPECT_EQ(reader.record_fault(), "");
        lines.emplace_back(line);
      }
      // This has to stop the test on failure, because std::equal below steps through the expected
      // games once for each line read and would run past their end.
      ASSERT_LE(lines.size(), awkward_games().size());
      EXPECT_TRUE(std::equal(lines.begin(), lines.end(), awkward_games().begin())) << "cut at " << n;
      // A longer prefix may never give fewer games than a shorter one.
      EXPECT_GE(lines.size(), previous);
      previous = lines.size();
      // The empty file is left out, since nothing in it has been cut. Every other prefix counts as
      // cut, even the longest, because the writer has not finished the stream.
      if (n > 0) {
        EXPECT_TRUE(reader.cut_short()) << n << ": " << reader.error();
      }
    }
    EXPECT_EQ(previous, awkward_games().size());
  }
}

TEST(GameBinary, DamagedRecordsAreNamedByFileAndGameAndTheRestIsRead) {
  const std::string good = StartFen + "|1-0|e2e4 25 e7e5 -20";
  const std::string goodBody = record_body(binary_record(good));
  // The body is: FEN length, FEN, result, then move index and score per position, end marker.
  const std::size_t firstMove = 1 + StartFen.size() + 1;
  // Overwrites one byte of a copy and keeps the size, so the damage lies in the content and not in
  // the framing.
  auto with = [&](std::size_t at, unsigned char byte) {
    std::string b = goodBody;
    b[at] = char(byte);
    return b;
  };
  struct Case {
    std::string body, reason;
  };
  // The start position has 20 legal moves with indices 0 to 19, so 20 is the first bad one. The
  // byte before firstMove is the result, and offset 5 lies inside the FEN. In the last case 0x80
  // stands in place of the score and announces a further byte that never comes.
  const std::vector<Case> cases = {
      {with(firstMove, 20), "move index 20 of 20 at ply 0"},
      {with(firstMove - 1, 3), "bad result code 3"},
      {with(5, 'X'), "bad FEN"},
      {goodBody.substr(0, goodBody.size() - 1), "no end marker"},
      {goodBody + "\x01", "1 bytes after the end marker"},
      {goodBody.substr(0, firstMove + 1) + "\x80", "score cut off at ply 0"},
  };
  ScratchDir dir;
  std::string file = Magic + binary_record(good);
  // Good and damaged records alternate, starting with a good one, so damaged case i is game 2 * i
  // + 2 of the file: the first is game 2, the second game 4.
  for (const Case& c : cases) file += record_from_body(c.body) + binary_record(good);
  write_bytes(dir / "damaged.games", file);

  std::vector<std::string> faults;
  std::string error;
  const std::vector<std::string> lines = read_games(dir / "damaged.games", &error, &faults);
  // Damage inside a well-framed record is a fault of that record and not an error of the file.
  EXPECT_EQ(error, "");
  EXPECT_EQ(lines, std::vector<std::string>(cases.size() + 1, good));
  ASSERT_EQ(faults.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string where = dir / "damaged.games" + ": game " + std::to_string(2 * i + 2) + ": ";
    EXPECT_EQ(faults[i].rfind(where, 0), 0u) << faults[i];
    EXPECT_NE(faults[i].find(cases[i].reason), std::string::npos) << faults[i];
  }
}

TEST(GameBinary, BytesThatAreNoRecordStopTheFileAtTheGameTheyStartIn) {
  const std::string good = binary_record(StartFen + "|1-0|e2e4 25");
  struct Case {
    std::string tail, error;
    // Whether a good record follows the bad bytes, to show that reading does not resume. It is
    // false for the cut record, whose missing three bytes would otherwise be filled from the next
    // one.
    bool thenGood;
  };
  const std::vector<Case> cases = {
      {"\x07", "game 2: bad record tag 7", true},
      {std::string(1, char(0xF1)) + "VG\x09", "game 2: unknown stream header", true},
      {std::string("\x01\x02", 2), "game 2: bad record length 2", true},
      {good.substr(0, good.size() - 3), "game 2: record cut off at the end of the file", false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    write_bytes(dir / "bad.games", Magic + good + c.tail + (c.thenGood ? good : ""));
    std::string error;
    // Only the game before the bad bytes is read: without a valid tag and length the reader cannot
    // tell where the next record begins.
    EXPECT_EQ(read_games(dir / "bad.games", &error).size(), 1u) << c.error;
    EXPECT_NE(error.find(dir / "bad.games" + ": " + c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace Torvane::Test
