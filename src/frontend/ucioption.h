#pragma once

// The protocol options: their registry and listing, the checks a new value
// passes, and the handlers that carry a change into the engine (the typed
// settings of the search, the table size, the thread count, the network and the
// tablebases).

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace Torvane {
namespace UCI {

// Orders option names case-insensitively (ASCII letters only), so that "hash",
// "HASH" and "Hash" name the same option.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class Option;

// The option registry. Lookups never insert: options are registered once at
// start-up with `add`, so concurrent readers never see the map change.
class OptionsMap {
 public:
  using Map = std::map<std::string, Option, CaseInsensitiveLess>;

  void add(const std::string& name, const Option& o);
  std::size_t count(const std::string& name) const { return map.count(name); }

  // An unknown name yields an inert empty option (reads as 0 / ""), never a crash.
  Option& operator[](const std::string& name);
  const Option& operator[](const std::string& name) const;

  std::size_t size() const { return map.size(); }
  Map::const_iterator begin() const { return map.begin(); }
  Map::const_iterator end() const { return map.end(); }

 private:
  Map map;
  std::size_t nextIdx = 0;  // registration numbers give the listing order
};

// One protocol option. The value is always kept as text; numeric and check
// options also keep an atomic numeric copy, so a search may read "MultiPV" or
// "UCI_ShowWDL" while "setoption" writes them.
class Option {
 public:
  using OnChange = void (*)(const Option&);

  explicit Option(OnChange f = nullptr);                 // button
  explicit Option(bool v, OnChange f = nullptr);         // check
  explicit Option(const char* v, OnChange f = nullptr);  // string
  Option(double v, int minv, int maxv, OnChange f = nullptr);    // spin
  Option(const char* v, const char* cur, OnChange f = nullptr);  // combo

  Option(const Option& o);
  Option& operator=(const Option& o);

  // Validates v; if accepted stores it and runs the handler. Invalid values are
  // ignored silently.
  Option& operator=(const std::string& v);
  Option& operator=(const char* v) { return *this = std::string(v); }

  // Numeric view: the value of a spin, 1/0 for "true"/other text otherwise.
  operator double() const { return numeric.load(std::memory_order_relaxed); }
  // Text view of the current value.
  operator std::string() const;
  // Case-insensitive comparison with the current value (for combo options).
  bool operator==(const char* s) const;
  bool operator!=(const char* s) const { return !(*this == s); }

  const std::string& kind() const { return type; }
  const std::string& default_value() const { return defaultValue; }
  int min_value() const { return min; }
  int max_value() const { return max; }
  std::size_t index() const { return idx; }

  // Stores v as it is, without checks and without running the handler: for a
  // handler that has to take back a value the machine could not honour.
  void set_current(const std::string& v);

 private:
  friend class OptionsMap;
  friend std::ostream& operator<<(std::ostream&, const OptionsMap&);

  std::string defaultValue, currentValue, type;
  int min = 0, max = 0;
  std::size_t idx = 0;
  OnChange on_change = nullptr;

  std::atomic<double> numeric{0.0};
  mutable std::mutex valueMutex;  // guards currentValue
};

// Sets up the protocol layer: registers every option with its default, in
// listing order, fills the typed settings the search reads (Search::Config) from
// them and installs the hooks that print what a search reports. Runs no handler.
void init(OptionsMap& o);

// Loads the network that "Use NNUE" and "EvalFile" ask for (as their handlers do),
// looking beside the program too.
void load_network();

// The option list printed by "uci": each option starts with a newline.
std::ostream& operator<<(std::ostream& os, const OptionsMap& om);

// Reads the leading number of a spin value; false when there is none or it is
// not finite.
bool parse_spin(const std::string& v, double& out);

}  // namespace UCI

extern UCI::OptionsMap Options;

}  // namespace Torvane
