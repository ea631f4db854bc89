#include "util/misc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>

#ifndef VELMORA_BUILD_TYPE
#define VELMORA_BUILD_TYPE "unknown"
#endif
#ifndef VELMORA_CXX_ID
#define VELMORA_CXX_ID "unknown"
#endif
#ifndef VELMORA_CXX_VERSION
#define VELMORA_CXX_VERSION "unknown"
#endif

namespace Torvane {

namespace {

// Release tag; when empty the build date stands in for the version.
const std::string Version = "";

const char* Credit = "the Velmora developers";

// A stream buffer that forwards every character to the buffer it replaces and
// copies it into the log. It has no buffer of its own, so each character passes
// through overflow/uflow and is logged in the order it was read or written.
class Tie : public std::streambuf {
 public:
  Tie(std::streambuf* b, std::streambuf* l) : buf(b), logBuf(l) {}

  std::streambuf* buf;
  std::streambuf* logBuf;

 protected:
  int sync() override {
    std::lock_guard<std::mutex> lk(log_mutex());
    logBuf->pubsync();
    return buf->pubsync();
  }

  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    int r = buf->sputc(traits_type::to_char_type(c));
    if (!traits_type::eq_int_type(r, traits_type::eof()))
      log(r, "<< ");
    return r;
  }

  int underflow() override { return buf->sgetc(); }

  int uflow() override {
    int c = buf->sbumpc();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      log(c, ">> ");
    return c;
  }

 private:
  // The command thread logs input while search threads log output, so the log
  // buffer and the remembered last character have a lock of their own.
  static std::mutex& log_mutex() {
    static std::mutex m;
    return m;
  }

  void log(int c, const char* prefix) {
    std::lock_guard<std::mutex> lk(log_mutex());
    if (last_logged() == '\n')
      logBuf->sputn(prefix, 3);
    logBuf->sputc(traits_type::to_char_type(c));
    last_logged() = c;
  }

  // Shared by both adaptors, so that a prefix is written only at line starts.
  static int& last_logged() {
    static int last = '\n';
    return last;
  }

 public:
  // A new log file begins at the start of a line.
  static void new_file() {
    std::lock_guard<std::mutex> lk(log_mutex());
    last_logged() = '\n';
  }
};

class LoggerImpl {
 public:
  LoggerImpl() : in(std::cin.rdbuf(), file.rdbuf()), out(std::cout.rdbuf(), file.rdbuf()) {}
  ~LoggerImpl() { start(""); }

  std::string start(const std::string& fname) {
    if (file.is_open()) {
      std::cout.rdbuf(out.buf);
      std::cin.rdbuf(in.buf);
      file.close();
    }
    if (fname.empty())
      return std::string();

    // Tie the buffers the streams have now, which need not be the ones they had
    // when the log was first used.
    in.buf = std::cin.rdbuf();
    out.buf = std::cout.rdbuf();
    Tie::new_file();

    // A pipe nobody reads would block the open for good; opening it without
    // waiting tells that apart (and any other reason the file cannot be had).
    int fd = ::open(fname.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      file.open(fname, std::ios::out | std::ios::trunc);
    }
    if (!file.is_open()) {
      const int err = fd < 0 ? errno : EIO;
      return err == ENXIO ? "a pipe without a reader" : std::strerror(err);
    }
    std::cin.rdbuf(&in);
    std::cout.rdbuf(&out);
    return std::string();
  }

 private:
  std::ofstream file;
  Tie in, out;
};

std::string compiler_name() {
  const std::string id = VELMORA_CXX_ID;
  if (id == "GNU")
    return "g++";
  if (id == "Clang")
    return "clang++";
  return id;
}

std::string platform_maker() {
#if defined(__APPLE__)
  return "Apple";
#elif defined(__linux__)
  return "Linux";
#elif defined(__FreeBSD__)
  return "FreeBSD";
#elif defined(_WIN32)
  return "Microsoft";
#else
  return "unknown system";
#endif
}

}  // namespace

std::string date_stamp(const std::string& buildDate) {
  const std::string months("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec");
  std::istringstream date(buildDate);
  std::string month, day, year;
  date >> month >> day >> year;

  std::size_t m = months.find(month);
  int monthNumber = (month.size() == 3 && m != std::string::npos) ? int(m / 4 + 1) : 0;
  int dayNumber = std::atoi(day.c_str());

  auto two = [](int n) {
    std::string s = std::to_string(n % 100);
    return s.size() < 2 ? "0" + s : s;
  };
  return two(dayNumber) + two(monthNumber) + (year.size() > 2 ? year.substr(2) : year);
}

std::string engine_info(bool to_uci) {
  std::string s = "Velmora " + Version;
  if (Version.empty())
    s += date_stamp(__DATE__);
  s += to_uci ? "\nid author " : " by ";
  return s + Credit;
}

std::string compiler_info() {
  std::string s = "\nCompiled by " + compiler_name() + " " + VELMORA_CXX_VERSION + " on " +
                  platform_maker();

  s += "\nCompilation settings include: ";
  s += sizeof(void*) == 8 ? " 64bit" : " 32bit";
#if defined(__POPCNT__)
  s += " POPCNT";
#endif
#if defined(__SSE4_1__)
  s += " SSE41";
#endif
#if defined(__AVX2__)
  s += " AVX2";
#endif
#if defined(__BMI2__)
  s += " BMI2";
#endif
#if defined(__AVX512F__)
  s += " AVX512";
#endif
#if defined(__ARM_NEON)
  s += " NEON";
#endif
  s += std::string(" ") + VELMORA_BUILD_TYPE;
#if defined(__SANITIZE_ADDRESS__)
  s += " ASan";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  s += " ASan";
#endif
#endif
#if defined(__SANITIZE_THREAD__)
  s += " TSan";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  s += " TSan";
#endif
#endif
#if !defined(NDEBUG)
  s += " assertions";
#endif

  s += "\n__VERSION__ macro expands to: ";
#if defined(__VERSION__)
  s += __VERSION__;
#else
  s += "(undefined macro)";
#endif
  s += "\n";
  return s;
}

std::ostream& operator<<(std::ostream& os, SyncCout sc) {
  static std::mutex m;
  if (sc == IO_LOCK)
    m.lock();
  if (sc == IO_UNLOCK)
    m.unlock();
  return os;
}

std::string Logger::start(const std::string& fname) {
  static LoggerImpl l;
  return l.start(fname);
}

namespace CommandLine {

std::string argv0;
std::string binaryDirectory;
std::string workingDirectory;

void init(int argc, char* argv[]) {
  argv0 = (argc > 0 && argv && argv[0]) ? argv[0] : "";

  std::string buf(40000, '\0');
  workingDirectory = getcwd(&buf[0], buf.size()) ? std::string(buf.c_str()) : std::string();

  std::size_t pos = argv0.find_last_of("\\/");
  binaryDirectory = pos == std::string::npos ? std::string("./") : argv0.substr(0, pos + 1);

  // A relative "./" start is anchored at the working directory; when that cannot
  // be read, keep "./" rather than turning it into the root directory.
  if (binaryDirectory.compare(0, 2, "./") == 0 && !workingDirectory.empty())
    binaryDirectory.replace(0, 1, workingDirectory);
}

}  // namespace CommandLine

}  // namespace Torvane
