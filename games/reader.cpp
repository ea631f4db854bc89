#include "games/reader.h"

#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "games/gamebinary.h"

namespace Torvane::Games {

// ---------------------------------------------------------------------------
// Byte sources: the file as it is, or decoded.

class LineReader::Source {
 public:
  explicit Source(std::FILE* f) : file_(f) {}
  virtual ~Source() { std::fclose(file_); }

  // Writes up to cap decoded bytes to out and returns their number; 0 means the
  // end of the data, or a fault when error() is set.
  virtual std::size_t read(char* out, std::size_t cap) = 0;

  const std::string& error() const { return error_; }
  // The fault is that the data ends inside a compressed stream (a file still
  // being written, or one whose writer was killed); all before it is sound.
  bool cut_short() const { return cutShort_; }
  std::uint64_t bytes_in() const { return bytesIn_; }

 protected:
  // Raw bytes from the file; 0 at its end or on a read fault (error_ set).
  std::size_t read_file(unsigned char* out, std::size_t cap) {
    const std::size_t n = std::fread(out, 1, cap, file_);
    if (n == 0 && std::ferror(file_)) error_ = std::string("read error: ") + std::strerror(errno);
    bytesIn_ += n;
    return n;
  }

  std::FILE* file_;
  std::string error_;
  bool cutShort_ = false;
  std::uint64_t bytesIn_ = 0;
};

namespace {

constexpr std::size_t InputChunk = 1 << 16;
constexpr std::size_t TextChunk = 1 << 20;
// A line longer than this means the file is not game text at all.
constexpr std::size_t MaxLine = std::size_t(64) << 20;

class PlainSource final : public LineReader::Source {
 public:
  using Source::Source;
  std::size_t read(char* out, std::size_t cap) override {
    return read_file(reinterpret_cast<unsigned char*>(out), cap);
  }
};

class XzSource final : public LineReader::Source {
 public:
  explicit XzSource(std::FILE* f) : Source(f) {
    // Concatenated streams (and the padding between them) are decoded as one.
    if (lzma_stream_decoder(&strm_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
      error_ = "cannot start the xz decoder";
  }
  ~XzSource() override { lzma_end(&strm_); }

  std::size_t read(char* out, std::size_t cap) override {
    if (done_ || !error_.empty()) return 0;
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out);
    strm_.avail_out = cap;
    while (strm_.avail_out > 0) {
      if (strm_.avail_in == 0 && !inputEnd_) {
        const std::size_t n = read_file(in_, sizeof in_);
        if (!error_.empty()) break;
        inputEnd_ = n == 0;
        strm_.next_in = in_;
        strm_.avail_in = n;
      }
      // A stream cut short ends in LZMA_BUF_ERROR: liblzma reports it once a
      // call with LZMA_FINISH can make no more progress.
      const lzma_ret ret = lzma_code(&strm_, inputEnd_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (ret == LZMA_OK) continue;
      error_ = describe(ret);
      cutShort_ = ret == LZMA_BUF_ERROR;
      break;
    }
    return cap - strm_.avail_out;
  }

 private:
  static std::string describe(lzma_ret ret) {
    switch (ret) {
      case LZMA_BUF_ERROR: return "xz data cut short";
      case LZMA_MEM_ERROR: return "out of memory in the xz decoder";
      case LZMA_FORMAT_ERROR: return "not xz data";
      case LZMA_OPTIONS_ERROR: return "unsupported xz options";
      case LZMA_DATA_ERROR: return "corrupt xz data";
      default: return "xz decoder error " + std::to_string(int(ret));
    }
  }

  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::uint8_t in_[InputChunk];
  bool inputEnd_ = false;
  bool done_ = false;
};

class GzSource final : public LineReader::Source {
 public:
  explicit GzSource(std::FILE* f) : Source(f) {
    std::memset(&strm_, 0, sizeof strm_);
    // 16 + 15: gzip wrapper, the largest window.
    if (inflateInit2(&strm_, 16 + MAX_WBITS) != Z_OK) error_ = "cannot start the gzip decoder";
    else started_ = true;
  }
  ~GzSource() override {
    if (started_) inflateEnd(&strm_);
  }

  std::size_t read(char* out, std::size_t cap) override {
    if (done_ || !error_.empty()) return 0;
    strm_.next_out = reinterpret_cast<Bytef*>(out);
    strm_.avail_out = unsigned(cap);
    while (strm_.avail_out > 0) {
      if (strm_.avail_in == 0 && !inputEnd_) {
        const std::size_t n = read_file(in_, sizeof in_);
        if (!error_.empty()) break;
        inputEnd_ = n == 0;
        strm_.next_in = in_;
        strm_.avail_in = unsigned(n);
      }
      if (strm_.avail_in == 0 && inputEnd_) {
        // The input ran out inside a member (a whole file ends right after one).
        if (memberOpen_) {
          error_ = "gzip data cut short";
          cutShort_ = true;
        } else
          done_ = true;
        break;
      }
      const int ret = inflate(&strm_, Z_NO_FLUSH);
      memberOpen_ = true;
      if (ret == Z_STREAM_END) {
        // Another member may follow, as "cat a.gz b.gz" makes.
        inflateReset(&strm_);
        memberOpen_ = false;
        continue;
      }
      if (ret == Z_OK || ret == Z_BUF_ERROR) continue;
      error_ = ret == Z_MEM_ERROR ? "out of memory in the gzip decoder"
                                  : std::string("corrupt gzip data") + (strm_.msg ? std::string(": ") + strm_.msg : "");
      break;
    }
    return cap - strm_.avail_out;
  }

 private:
  z_stream strm_;
  unsigned char in_[InputChunk];
  bool started_ = false;
  bool inputEnd_ = false;
  bool memberOpen_ = false;
  bool done_ = false;
};

bool ends_with(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line reader

bool readable_file(const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": cannot read: is a directory";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

LineReader::LineReader() = default;
LineReader::~LineReader() = default;

bool LineReader::open(const std::string& path) {
  source_.reset();
  path_ = path;
  error_.clear();
  begin_ = scan_ = end_ = 0;
  atEnd_ = false;
  lineNumber_ = 0;
  fileSize_ = 0;
  probed_ = binary_ = false;
  recordFault_.clear();

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error_ = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fileno(f), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      std::fclose(f);
      error_ = path + ": cannot open: is a directory";
      return false;
    }
    fileSize_ = std::uint64_t(st.st_size);
  }
  if (ends_with(path, ".xz")) source_ = std::make_unique<XzSource>(f);
  else if (ends_with(path, ".gz")) source_ = std::make_unique<GzSource>(f);
  else source_ = std::make_unique<PlainSource>(f);
  if (!source_->error().empty()) {
    error_ = path + ": " + source_->error();
    source_.reset();
    return false;
  }
  if (buffer_.size() < TextChunk) buffer_.resize(TextChunk);
  return true;
}

bool LineReader::cut_short() const { return failed() && source_ && source_->cut_short(); }

std::uint64_t LineReader::bytes_read() const { return source_ ? source_->bytes_in() : 0; }

// Moves the partial line to the front of the buffer and decodes more text
// behind it; false when nothing more comes (at the end, or on a fault).
bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    scan_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= MaxLine) {
      error_ = place(lineNumber_ + 1) + ": line longer than " +
               std::to_string(MaxLine >> 20) + " MiB";
      return false;
    }
    buffer_.resize(buffer_.size() * 2);
  }
  const std::size_t n = source_->read(buffer_.data() + end_, buffer_.size() - end_);
  end_ += n;
  if (n > 0) return true;
  if (!source_->error().empty())
    error_ = place(lineNumber_ + 1) + ": " + source_->error();
  else
    atEnd_ = true;
  return false;
}

std::string LineReader::place(std::uint64_t n) const {
  return binary_ ? path_ + ": game " + std::to_string(n) : path_ + ":" + std::to_string(n);
}

std::string LineReader::where() const { return place(lineNumber_); }

bool LineReader::next_record(std::string_view& line) {
  for (;;) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer_.data()) + begin_;
    const unsigned char* body = nullptr;
    std::size_t bodySize = 0;
    std::string why;
    const long long used = Games::next_record(data, end_ - begin_, body, bodySize, why);
    if (used < 0) {
      error_ = place(lineNumber_ + 1) + ": " + why;
      return false;
    }
    if (used > 0) {
      begin_ = scan_ = begin_ + std::size_t(used);
      ++lineNumber_;
      recordFault_.clear();
      if (decoder_->decode(body, bodySize, decoded_, why)) line = decoded_;
      else {
        recordFault_ = why;
        line = std::string_view();
      }
      return true;
    }
    if (atEnd_) {
      // Stream headers alone may close a file; anything else is half a record
      // in data that did not end inside a compressed stream: damage.
      std::size_t i = begin_;
      while (end_ - i >= sizeof GameMagic && std::memcmp(buffer_.data() + i, GameMagic, sizeof GameMagic) == 0)
        i += sizeof GameMagic;
      if (i == end_) return false;
      error_ = place(lineNumber_ + 1) + ": record cut off at the end of the file";
      return false;
    }
    if (!fill() && !atEnd_) return false;
  }
}

bool LineReader::next(std::string_view& line) {
  if (!source_ || !error_.empty()) return false;
  if (!probed_) {
    while (begin_ == end_ && !atEnd_)
      if (!fill() && !atEnd_) return false;
    probed_ = true;
    binary_ = begin_ < end_ && static_cast<unsigned char>(buffer_[begin_]) == GameMagic[0];
    if (binary_ && !decoder_) decoder_ = std::make_unique<GameDecoder>();
  }
  if (binary_) return next_record(line);
  for (;;) {
    if (scan_ < end_) {
      const char* base = buffer_.data();
      const void* nl = std::memchr(base + scan_, '\n', end_ - scan_);
      if (nl) {
        const std::size_t stop = std::size_t(static_cast<const char*>(nl) - base);
        std::size_t len = stop - begin_;
        if (len > 0 && base[begin_ + len - 1] == '\r') --len;
        line = std::string_view(base + begin_, len);
        begin_ = scan_ = stop + 1;
        ++lineNumber_;
        return true;
      }
      scan_ = end_;
    }
    if (atEnd_) {
      // A last line without its newline is still a whole line of an intact file.
      if (begin_ == end_) return false;
      std::size_t len = end_ - begin_;
      if (buffer_[begin_ + len - 1] == '\r') --len;
      line = std::string_view(buffer_.data() + begin_, len);
      begin_ = scan_ = end_;
      ++lineNumber_;
      return true;
    }
    if (!fill() && !atEnd_) return false;
  }
}

}  // namespace Torvane::Games
