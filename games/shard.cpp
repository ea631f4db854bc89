/*
 * Compresses games into an xz file through one liblzma encoder and a fixed output buffer. A game
 * goes from write_game or write_record to write_bytes, which starts a stream when none is open;
 * run feeds the encoder and write_out moves its output to the descriptor. byteCount follows what
 * was written, wholeBytes the size to fall back to. After a failure abandon cuts the file to
 * wholeBytes and drops the descriptor, so further games are refused until create or adopt supplies
 * another.
 */
#include "games/shard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Torvane::Games {

namespace {

constexpr std::size_t BufferSize = 1 << 16;

// Blocks of a few hundred games need no more dictionary than this, and a small
// one keeps a worker's encoder at about 12 MB instead of the preset's 94 MB.
constexpr std::uint32_t DictionarySize = 1 << 20;

std::string lzma_message(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    default: return "error code " + std::to_string(int(r));
  }
}

}  // namespace

// A count of zero or less becomes 1, because zero is what set_packing uses for a stream that no
// game count ends.
ShardWriter::ShardWriter(int games) : gamesPerStream(games > 0 ? games : 1), dictionarySize(DictionarySize) {}

void ShardWriter::set_packing(int level, std::uint32_t dictionary) {
  flushEachGame = false;
  gamesPerStream = 0;
  preset = level;
  dictionarySize = dictionary;
}

ShardWriter::~ShardWriter() {
  std::string ignored;
  close(ignored);
}

bool ShardWriter::create(const std::string& path, std::string& error) {
  const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (f < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // The new file is already open here, so a failed create leaves the previous shard as it was.
  adopt(f, path);
  return true;
}

void ShardWriter::adopt(int f, const std::string& path) {
  std::string ignored;
  close(ignored);
  fd = f;
  filePath = path;
  // Sizes count from zero and abandon truncates to them, so an adopted descriptor must stand at
  // the start of an empty file.
  gameCount = byteCount = wholeBytes = 0;
  buffer.resize(BufferSize);
}

bool ShardWriter::start_stream(std::string& error) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, std::uint32_t(preset))) {
    error = "the xz encoder lacks its preset " + std::to_string(preset);
    return false;
  }
  // Must follow the preset call, which fills in a dictionary size of its own.
  options.dict_size = dictionarySize;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret r = lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC64);
  if (r != LZMA_OK) {
    error = "cannot start the xz encoder for " + filePath + ": " + lzma_message(r);
    return false;
  }
  inStream = true;
  gamesInStream = 0;
  // The header goes through the encoder, so it is part of the decoded data, but it does not count
  // as a game.
  return streamHeader.empty() || run(LZMA_RUN, streamHeader, error);
}

bool ShardWriter::write_out(std::string& error) {
  const std::size_t n = BufferSize - strm.avail_out;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, buffer.data() + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      error = "cannot write " + filePath + ": " + std::strerror(w < 0 ? errno : ENOSPC);
      return false;
    }
    done += std::size_t(w);
  }
  byteCount += n;
  strm.next_out = buffer.data();
  strm.avail_out = BufferSize;
  return true;
}

bool ShardWriter::run(lzma_action action, std::string_view input, std::string& error) {
  strm.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  strm.avail_in = input.size();
  strm.next_out = buffer.data();
  strm.avail_out = BufferSize;

  while (true) {
    const lzma_ret r = lzma_code(&strm, action);
    if (r != LZMA_OK && r != LZMA_STREAM_END) {
      error = "the xz encoder failed on " + filePath + ": " + lzma_message(r);
      return false;
    }
    // LZMA_RUN is done once the input is taken, though the encoder may still hold output back; a
    // flush or finish is done only at LZMA_STREAM_END.
    const bool done = action == LZMA_RUN ? strm.avail_in == 0 : r == LZMA_STREAM_END;
    if (strm.avail_out == 0 || done)
      if (!write_out(error)) return false;
    if (done) break;
  }
  return true;
}

bool ShardWriter::write_game(const std::string& line, std::string& error) {
  lineBuffer = line;
  lineBuffer += '\n';
  return write_bytes(lineBuffer, error);
}

bool ShardWriter::write_record(const std::string& record, std::string& error) {
  return write_bytes(record, error);
}

bool ShardWriter::write_bytes(std::string_view bytes, std::string& error) {
  if (fd < 0) {
    error = "the shard is not open";
    return false;
  }
  if (!inStream && !start_stream(error)) {
    abandon();
    return false;
  }
  if (!run(LZMA_RUN, bytes, error) || (flushEachGame && !run(LZMA_SYNC_FLUSH, {}, error))) {
    abandon();
    return false;
  }
  ++gameCount;
  if (flushEachGame) wholeBytes = byteCount;

  // With the default 500, 1200 games give two streams ended here and a third of 200 that close()
  // ends.
  if (++gamesInStream == gamesPerStream) {
    const bool ok = run(LZMA_FINISH, {}, error);
    lzma_end(&strm);
    inStream = false;
    if (!ok) {
      abandon();
      return false;
    }
    // Counts the stream's closing bytes too, so a later failure does not cut them off.
    wholeBytes = byteCount;
  }
  return true;
}

void ShardWriter::abandon() {
  // Whatever part of the failed write reached the file goes again, so that the
  // file ends where the last whole game does; nothing more is written to it.
  if (inStream) lzma_end(&strm);
  inStream = false;
  // When packing, wholeBytes is still 0, so a failure empties the file.
  if (::ftruncate(fd, off_t(wholeBytes)) == 0) byteCount = wholeBytes;
  ::close(fd);
  fd = -1;
}

bool ShardWriter::close(std::string& error) {
  if (fd < 0) return true;
  // A packed file of no games is still one whole (empty) stream, so that
  // readers do not take it for a cut one.
  if (!flushEachGame && gameCount == 0 && !inStream && !start_stream(error)) {
    abandon();
    return false;
  }
  bool ok = true;
  if (inStream) {
    ok = run(LZMA_FINISH, {}, error);
    if (!ok) {
      abandon();
      return false;
    }
    lzma_end(&strm);
    inStream = false;
  }
  if (::close(fd) != 0 && ok) {
    error = "cannot close " + filePath + ": " + std::strerror(errno);
    ok = false;
  }
  fd = -1;
  return ok;
}

}  // namespace Torvane::Games
