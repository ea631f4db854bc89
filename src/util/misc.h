#pragma once

// The base layer every other folder may include: identification and build text,
// the output lock, the monotonic clock, the debug log and the program's
// directories. Nothing here knows the protocol.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace Torvane {

// Identification line. With `to_uci` the credit goes on its own "id author" line.
std::string engine_info(bool to_uci = false);

// The "compiler" command's description of how this binary was built.
std::string compiler_info();

// Version stamp "ddmmyy" from a build date in the compiler's "Mmm dd yyyy" form.
// Exposed so the conversion can be checked against fixed dates.
std::string date_stamp(const std::string& buildDate);

// Output lock: `std::cout << sync_cout << ... << sync_endl;` writes one block that
// never interleaves with blocks of other threads.
enum SyncCout { IO_LOCK, IO_UNLOCK };
std::ostream& operator<<(std::ostream& os, SyncCout sc);

#define sync_cout std::cout << ::Torvane::IO_LOCK
#define sync_endl std::endl << ::Torvane::IO_UNLOCK

// Milliseconds of the monotonic clock.
using TimePoint = std::int64_t;
inline TimePoint now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Debug log: mirrors standard input (">> ") and output ("<< ") into a file.
struct Logger {
  // Starts, switches or (with an empty name) stops the log. Returns why the file
  // could not be opened (logging is then off), or an empty text.
  static std::string start(const std::string& fname);
};

// Directories of the running program, recorded once at start-up.
namespace CommandLine {
void init(int argc, char* argv[]);

extern std::string argv0;             // program path as given
extern std::string binaryDirectory;   // directory of the program file, with trailing '/'
extern std::string workingDirectory;  // current directory at start-up, empty if unreadable
}  // namespace CommandLine

}  // namespace Torvane
