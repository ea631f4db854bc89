#pragma once

// Reading game files: a line reader over plain, xz or gzip text, which gives the
// binary records of train/GAMEFORMAT.md back as their text lines too.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Torvane::Games {

// Streams a text file line by line without holding it whole. Names ending in
// ".xz" are read through liblzma (several concatenated streams allowed), names
// ending in ".gz" through zlib (several members allowed), anything else as it is.
// Decoded data that starts with the binary format's magic is read as records,
// each returned as its game's text line.
class GameDecoder;

class LineReader {
 public:
  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False, with error() set, when the file cannot be opened.
  bool open(const std::string& path);

  // The next line without its "\n" or "\r\n"; the view stays valid until the
  // next call. False at the end of the file, or on a fault (error() set then):
  // a damaged or cut-off compressed file yields every whole line before the
  // fault, never the partial line at the cut.
  bool next(std::string_view& line);

  // Binary files only: non-empty when the record next() just returned could not
  // be decoded (line is then empty); the reason, without the place. Records
  // carry their length, so the rest of the file is still read.
  const std::string& record_fault() const { return recordFault_; }
  bool binary() const { return binary_; }
  // "FILE:LINE" for text, "FILE: game N" for binary records, of the last line returned.
  std::string where() const;

  bool failed() const { return !error_.empty(); }
  // "FILE:LINE: reason" ("FILE: game N: reason" for binary), LINE being the line
  // the fault stopped.
  const std::string& error() const { return error_; }
  // The fault is compressed data that ends inside a stream (a cut, not damage):
  // the lines before it are what a killed or still running writer left whole.
  bool cut_short() const;
  const std::string& path() const { return path_; }
  // Number of the last line returned (the first line is 1).
  std::uint64_t line_number() const { return lineNumber_; }
  // Bytes of the file consumed so far and its whole size, for progress estimates.
  std::uint64_t bytes_read() const;
  std::uint64_t file_size() const { return fileSize_; }

  class Source;

 private:
  bool fill();
  bool next_record(std::string_view& line);
  std::string place(std::uint64_t n) const;

  std::unique_ptr<Source> source_;
  std::string path_;
  std::string error_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // start of the unread text
  std::size_t scan_ = 0;   // text before this (and after begin_) holds no newline
  std::size_t end_ = 0;    // end of the decoded text
  bool atEnd_ = false;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t fileSize_ = 0;
  bool probed_ = false;
  bool binary_ = false;
  std::unique_ptr<GameDecoder> decoder_;
  std::string decoded_, recordFault_;
};

// Whether path names a file that can be opened for reading; else error is
// "PATH: cannot read: reason". The commands check every input before writing.
bool readable_file(const std::string& path, std::string& error);

}  // namespace Torvane::Games
