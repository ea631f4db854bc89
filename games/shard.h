#pragma once

// One output shard of the generator: a .xz file of game lines that stays readable
// up to its last whole game however the program ends.
//
// Every game is followed by a sync flush, so the bytes on disk always decode to
// every game written so far; every `gamesPerStream` games the xz stream is ended
// and a new one begun. A killed run therefore leaves complete streams followed by
// at most one cut-off stream whose decodable part ends exactly after a whole
// game; a run that stops in any orderly way (its game count, its time, a signal,
// a write error) ends the stream it is in. A write that fails (a full disk) is
// cut back to the end of the last whole game, so even then the decodable part
// ends after a whole line. Files with several concatenated
// streams are ordinary .xz files (xz -d reads them).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <lzma.h>

namespace Torvane::Games {

class ShardWriter {
 public:
  static constexpr int DefaultGamesPerStream = 500;

  explicit ShardWriter(int gamesPerStream = DefaultGamesPerStream);

  // For files written whole under a temporary name (the repacker): no flush
  // after each game and one stream for the file, which compresses better, at
  // the given xz preset and dictionary size. Call before the first game.
  void set_packing(int preset, std::uint32_t dictionary);
  // Bytes written at the start of every stream (the binary format's magic).
  void set_stream_header(const std::string& header) { streamHeader = header; }
  ~ShardWriter();
  ShardWriter(const ShardWriter&) = delete;
  ShardWriter& operator=(const ShardWriter&) = delete;

  // Creates `path`, which must not exist yet (an earlier run's shard is never
  // overwritten).
  bool create(const std::string& path, std::string& error);
  // Writes to an already open descriptor instead, taking it over.
  void adopt(int fd, const std::string& path);

  // Appends one game line (without its newline) and flushes it to the file.
  bool write_game(const std::string& line, std::string& error);
  // The same for a binary record, written as it is.
  bool write_record(const std::string& record, std::string& error);
  // Ends the current stream and closes the file. Also run by the destructor.
  bool close(std::string& error);

  const std::string& path() const { return filePath; }
  std::uint64_t games() const { return gameCount; }
  std::uint64_t bytes() const { return byteCount; }

 private:
  bool start_stream(std::string& error);
  // Feeds input (nothing for a flush or the end) to the encoder under action.
  bool run(lzma_action action, std::string_view input, std::string& error);
  bool write_out(std::string& error);
  void abandon();

  bool write_bytes(std::string_view bytes, std::string& error);

  int gamesPerStream;
  bool flushEachGame = true;
  int preset = 6;
  std::uint32_t dictionarySize;
  std::string streamHeader;
  int fd = -1;
  std::string filePath;
  lzma_stream strm = LZMA_STREAM_INIT;
  bool inStream = false;
  int gamesInStream = 0;
  std::uint64_t gameCount = 0, byteCount = 0;
  std::uint64_t wholeBytes = 0;  // the file's size after the last whole game
  std::vector<std::uint8_t> buffer;
  std::string lineBuffer;  // a game line and its newline, reused
};

}  // namespace Torvane::Games
