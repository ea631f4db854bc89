// The line reader over plain, xz and gzip files: ends of lines, line numbers,
// round trips and damaged or cut files.

#include "games/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "games/games_fixtures.h"

namespace Torvane::Test {
namespace {

using Games::LineReader;

// Lines of distinct content and fixed length, so a line cut anywhere differs from its original.
std::vector<std::string> numbered_lines(int first, int count) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) {
    std::string s = "line " + std::to_string(i) + " ";
    s.resize(60, char('a' + i % 26));
    lines.push_back(s);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

struct ReadBack {
  std::vector<std::string> lines;
  bool failed;
  bool cutShort;
  std::string error;
};

ReadBack read_all(const std::string& path) {
  LineReader reader;
  ReadBack r;
  EXPECT_TRUE(reader.open(path)) << reader.error();
  std::string_view line;
  while (reader.next(line)) {
    r.lines.emplace_back(line);
    EXPECT_EQ(reader.line_number(), r.lines.size());
  }
  EXPECT_FALSE(reader.next(line)) << "a finished reader stays finished";
  r.failed = reader.failed();
  r.cutShort = reader.cut_short();
  r.error = reader.error();
  return r;
}

TEST(LineReader, PlainTextEndsOfLinesAndLineNumbers) {
  ScratchDir dir;
  // CR-LF, empty lines kept, a last line without its newline.
  write_bytes(dir / "games.txt", "first\r\n\nthird\nlast");
  const ReadBack r = read_all(dir / "games.txt");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "", "third", "last"}));
  EXPECT_FALSE(r.failed);

  write_bytes(dir / "empty.txt", "");
  EXPECT_TRUE(read_all(dir / "empty.txt").lines.empty());

  LineReader reader;
  EXPECT_FALSE(reader.open(dir / "missing.txt.xz"));
  EXPECT_NE(reader.error().find(dir / "missing.txt.xz" + ": cannot open"), std::string::npos) << reader.error();
}

// Several streams or members in one file, a line longer than the reader's first
// buffer, and the byte count that drives the progress estimate.
TEST(LineReader, CompressedRoundTrips) {
  ScratchDir dir;
  const auto a = numbered_lines(0, 20000), b = numbered_lines(20000, 30000);
  const std::string longLine(3 << 20, 'x');
  std::vector<std::string> all = a;
  all.push_back(longLine);
  all.insert(all.end(), b.begin(), b.end());

  const std::string textA = joined(a) + longLine + "\n", textB = joined(b);
  struct Case { std::string name, bytes; } cases[] = {
      {"games.txt.xz", xz_stream(textA) + xz_stream(textB)},
      {"games.txt.gz", gz_member(textA) + gz_member(textB)},
      {"games.txt", textA + textB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    LineReader reader;
    ASSERT_TRUE(reader.open(dir / c.name));
    EXPECT_EQ(reader.file_size(), c.bytes.size());
    std::string_view line;
    std::size_t n = 0;
    while (reader.next(line)) {
      if (n < all.size() && line != all[n]) {
        ADD_FAILURE() << "line " << n + 1 << " differs";
        break;
      }
      ++n;
    }
    EXPECT_FALSE(reader.failed()) << reader.error();
    EXPECT_EQ(n, all.size());
    EXPECT_EQ(reader.bytes_read(), c.bytes.size());
  }
}

// A file whose last stream is cut short, or that is damaged or no compressed data
// at all, gives every whole line before the fault and then the fault with its line.
TEST(LineReader, DamagedFilesReportTheFaultAfterTheWholeLines) {
  ScratchDir dir;
  const auto a = numbered_lines(0, 3000), b = numbered_lines(3000, 3000);
  const auto all = numbered_lines(0, 6000);
  const std::string xzB = xz_stream(joined(b)), gzB = gz_member(joined(b));
  std::string corrupt = xz_stream(joined(b));
  corrupt[corrupt.size() / 2] ^= 0x55;

  struct Case {
    std::string name, bytes, fault;
    std::size_t minLines, maxLines;  // whole lines expected before the fault
    bool intact;  // the lines given are the originals (a damaged block may decode to garbage before its check fails)
    bool cut;     // reported as a cut (the lines before it usable), not as damage
  } cases[] = {
      {"cut.txt.xz", xz_stream(joined(a)) + xzB.substr(0, xzB.size() / 2), "xz data cut short", 3000, 5999, true, true},
      {"cut-end.txt.xz", xz_stream(joined(a)) + xzB.substr(0, xzB.size() - 1), "xz data cut short", 3000, 6000, true, true},
      {"cut.txt.gz", gz_member(joined(a)) + gzB.substr(0, gzB.size() / 2), "gzip data cut short", 3000, 5999, true, true},
      {"corrupt.txt.xz", corrupt, "corrupt xz data", 0, 3000, false, false},
      {"plain.txt.xz", joined(a), "not xz data", 0, 0, true, false},
      {"plain.txt.gz", joined(a), "corrupt gzip data", 0, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    const ReadBack r = read_all(dir / c.name);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.cutShort, c.cut);
    EXPECT_GE(r.lines.size(), c.minLines);
    EXPECT_LE(r.lines.size(), c.maxLines);
    // Every line given is whole: the partial line at the cut is held back.
    for (std::size_t i = 0; c.intact && i < r.lines.size(); ++i)
      if (r.lines[i] != all[i]) {
        ADD_FAILURE() << "line " << i + 1 << " is not the original";
        break;
      }
    const std::string where = dir / c.name + ":" + std::to_string(r.lines.size() + 1) + ": ";
    EXPECT_EQ(r.error.rfind(where, 0), 0u) << r.error;
    EXPECT_NE(r.error.find(c.fault), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace Torvane::Test
