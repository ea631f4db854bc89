/*
 * Keeps the registry of engine options and turns a text assignment into its effect. init registers
 * every option with its kind, limits and handler; assigning to an Option cleans and checks the
 * text, stores it and then calls the handler. Handlers copy values into Search::Config for the
 * layers below, or replace a shared resource such as the thread pool, the hash table or the
 * network once the search is idle. A value is held both as text, under a mutex, and as a number
 * for quick reading.
 */
#include "frontend/ucioption.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "eval/nnue/evaluate_nnue.h"
#include "frontend/report.h"
#include "search/search.h"
#include "search/settings.h"
#include "search/strength.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"
#include "util/misc.h"
#include "util/parse.h"

namespace Torvane {

UCI::OptionsMap Options;

namespace UCI {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}

// The typed copies of the options that the layers below read. Every option they
// read has a handler that refreshes them, before anything else it does.
void fill_settings(const OptionsMap& o = Options) {
  Search::Settings& s = Search::Config;
  s.multiPV = std::size_t(std::max(1.0, double(o["MultiPV"])));
  s.moveOverhead = std::int64_t(double(o["Move Overhead"]));
  s.nodestime = std::int64_t(double(o["nodestime"]));
  s.ponder = double(o["Ponder"]) != 0;
  s.syzygy50MoveRule = double(o["Syzygy50MoveRule"]) != 0;
  s.syzygyProbeLimit = int(double(o["SyzygyProbeLimit"]));
  s.hashMb = std::size_t(double(o["Hash"]));
  s.threads = std::size_t(double(o["Threads"]));
  s.syzygyPath = std::string(o["SyzygyPath"]);
  s.limitStrength = double(o["UCI_LimitStrength"]) != 0;
  s.elo = int(double(o["UCI_Elo"]));
  // The seed's exact value: the numeric view of an option is single precision,
  // which would merge neighbouring large seeds.
  double seed = 0;
  // An unreadable seed or one below 1 becomes 0. Read from the text, 16777217 stays exact; in
  // single precision it would turn into 16777216.
  s.strengthSeed = o.count("Strength Seed") &&
                           parse_leading_number(std::string(o["Strength Seed"]), seed) && seed >= 1
                       ? std::uint64_t(seed)
                       : 0;
}
void on_setting(const Option&) { fill_settings(); }

// Handlers of the options whose change replaces something a search uses: each
// first waits until the main search thread is idle.
void on_logger(const Option& o) {
  Threads.wait_until_idle();
  // "<empty>" is how some GUIs send back an empty default: no log, as for SyzygyPath.
  const std::string name(o);
  const std::string fname = name == "<empty>" ? std::string() : name;
  // An empty result means success; otherwise it holds the reason for the message.
  const std::string failure = Logger::start(fname);
  if (!failure.empty())
    sync_cout << "info string Unable to open debug log file " << fname << ": " << failure
              << "; logging is off" << sync_endl;
}
void on_threads(const Option& o) {
  Threads.wait_until_idle();
  fill_settings();
  // This can destroy the thread a Position points to, so CommandLoop calls rebind after each
  // "setoption".
  Threads.set(std::size_t(o));
}
void on_hash_size(const Option& o) {
  Threads.wait_until_idle();
  fill_settings();
  // A size the machine cannot give leaves the table (and the option) as they were.
  if (!TT.resize(std::size_t(o))) {
    // set_current stores the real size without calling the handler; a plain assignment would enter
    // on_hash_size again. The settings were filled with the refused size, so they are filled once
    // more.
    Options["Hash"].set_current(std::to_string(TT.size_mb()));
    fill_settings();
  }
}
void on_clear_hash(const Option&) {
  Threads.wait_until_idle();
  Search::clear();
}
void on_tb_path(const Option& o) {
  Threads.wait_until_idle();
  fill_settings();
  const int found = Tablebases::init(std::string(o));
  // A negative result prints nothing, while 0 is still reported as "Found 0 tablebases".
  if (found >= 0 && Search::Report.tablebasesFound) Search::Report.tablebasesFound(found);
}
void on_use_NNUE(const Option&) {
  Threads.wait_until_idle();
  load_network();
}
void on_eval_file(const Option&) {
  Threads.wait_until_idle();
  load_network();
}

// Six decimals, as the registry keeps spin defaults ("16.000000").
std::string spin_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

}  // namespace

// Reads both options from the registry, so either handler can call it whichever of the two
// changed. Registering options calls no handler, so init alone loads no network.
void load_network() {
  Eval::NNUE::init(bool(double(Options["Use NNUE"])), std::string(Options["EvalFile"]),
                   CommandLine::binaryDirectory);
}

// Names that differ only in ASCII case compare as equal, with false both ways, so an ordered
// container treats "hash" and "Hash" as one key. When one name is a prefix of the other, the
// shorter comes first.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char ca = lower(a[i]), cb = lower(b[i]);
    if (ca != cb)
      return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  return a.size() < b.size();
}

// --- OptionsMap ------------------------------------------------------------

void OptionsMap::add(const std::string& name, const Option& o) {
  auto it = map.find(name);
  if (it == map.end())
    it = map.emplace(name, o).first;
  else
    it->second = o;
  // Records the order of registration, which the listing follows instead of the map's own order.
  it->second.idx = nextIdx++;
}

namespace {
// Stands in for every unknown name. It is a button with a null handler, so an assignment stores
// nothing and calls nothing. The cast selects the handler constructor, as a bare nullptr would
// also fit const char*.
Option& inert_option() {
  static Option none{static_cast<Option::OnChange>(nullptr)};
  return none;
}
}  // namespace

// Unlike std::map's operator[], looking up an unknown name adds no entry.
Option& OptionsMap::operator[](const std::string& name) {
  auto it = map.find(name);
  return it != map.end() ? it->second : inert_option();
}

const Option& OptionsMap::operator[](const std::string& name) const {
  auto it = map.find(name);
  return it != map.end() ? it->second : inert_option();
}

// --- Option ----------------------------------------------------------------

Option::Option(OnChange f) : type("button"), on_change(f) {}

Option::Option(bool v, OnChange f) : type("check"), on_change(f) {
  defaultValue = currentValue = v ? "true" : "false";
  numeric = v ? 1.0 : 0.0;
}

Option::Option(const char* v, OnChange f) : type("string"), on_change(f) {
  defaultValue = currentValue = v;
}

Option::Option(double v, int minv, int maxv, OnChange f)
    : type("spin"), min(minv), max(maxv), on_change(f) {
  defaultValue = currentValue = spin_text(v);
  numeric = v;
}

// v holds the whole list of permitted words, which operator= later splits to check a value; cur is
// the word selected at the start.
Option::Option(const char* v, const char* cur, OnChange f) : type("combo"), on_change(f) {
  defaultValue = v;
  currentValue = cur;
}

// A mutex cannot be copied, so the copy goes through the assignment below and keeps its own mutex.
Option::Option(const Option& o) { *this = o; }

Option& Option::operator=(const Option& o) {
  if (this == &o)
    return *this;
  // The text passes through a local copy so that the two mutexes are never held together; two
  // opposite assignments therefore cannot deadlock.
  std::string cur;
  {
    std::lock_guard<std::mutex> lk(o.valueMutex);
    cur = o.currentValue;
  }
  defaultValue = o.defaultValue;
  type = o.type;
  min = o.min;
  max = o.max;
  idx = o.idx;
  on_change = o.on_change;
  numeric = o.numeric.load();
  std::lock_guard<std::mutex> lk(valueMutex);
  currentValue = cur;
  return *this;
}

Option::operator std::string() const {
  std::lock_guard<std::mutex> lk(valueMutex);
  return currentValue;
}

bool Option::operator==(const char* s) const {
  std::lock_guard<std::mutex> lk(valueMutex);
  return equal_nocase(currentValue, s);
}

// Stores a value without checking it or calling the handler, so the caller must have validated it.
// Text and number are both refreshed here to keep them in step.
void Option::set_current(const std::string& v) {
  double d = 0.0;
  if (type == "spin") {
    // Accepted in double precision, but the numeric view is single precision:
    // "2.99999999" threads are 3.
    parse_leading_number(v, d);
    d = double(float(d));
  } else
    d = (v == "true") ? 1.0 : 0.0;
  {
    std::lock_guard<std::mutex> lk(valueMutex);
    currentValue = v;
  }
  numeric.store(d, std::memory_order_relaxed);
}

// Cleans, checks, stores, then notifies. A refused value returns early without a message, keeping
// the old value and skipping the handler. Setting the same value again does run the handler.
Option& Option::operator=(const std::string& value) {
  if (type.empty())  // the inert stand-in for an unknown name
    return *this;

  // A string keeps every character; the other kinds are single words, so blanks
  // around them are a GUI's sloppiness, and "False" means what it says.
  std::string v = value;
  if (type != "string") {
    const std::size_t first = v.find_first_not_of(" \t\r\n");
    const std::size_t last = v.find_last_not_of(" \t\r\n");
    // For text of blanks only, first is npos and substr would throw, so the result is set to empty
    // directly.
    v = first == std::string::npos ? std::string() : v.substr(first, last - first + 1);
  }
  if (type == "check") {
    if (equal_nocase(v, "true"))
      v = "true";
    else if (equal_nocase(v, "false"))
      v = "false";
  }

  // An empty string is a real value for a string option, and a button needs none; for the other
  // kinds it is ignored.
  if (type != "button" && type != "string" && v.empty())
    return *this;

  if (type == "check" && v != "true" && v != "false")
    return *this;

  if (type == "spin") {
    // Double precision, so that one above a large maximum is not rounded onto it.
    double d;
    // Both limits are included: "Threads" takes 1 and 512 but ignores 513.
    if (!parse_leading_number(v, d) || d < min || d > max)
      return *this;
  }

  if (type == "combo") {
    // "var" separates the choices inside defaultValue, so without this test it would match as if
    // it were one.
    if (equal_nocase(v, "var"))
      return *this;
    std::istringstream ss(defaultValue);
    std::string token;
    bool found = false;
    while (ss >> token)
      if (equal_nocase(token, v))
        found = true;
    // With "Both var Small" as the list, "small" is accepted and stored as typed; operator==
    // ignores case, so later comparisons still match.
    if (!found)
      return *this;
  }

  if (type != "button")
    set_current(v);

  // The handler runs after the store, so it sees the new value both in its argument and through
  // Options.
  if (on_change)
    on_change(*this);

  return *this;
}

// --- registration and listing ------------------------------------------------

void init(OptionsMap& o) {
  // The order of these calls is the order in which the options are listed.
  o.add("Debug Log File", Option("", on_logger));
  o.add("Threads", Option(1, 1, 512, on_threads));
  o.add("Hash", Option(16, 1, 33554432, on_hash_size));
  o.add("Clear Hash", Option(on_clear_hash));
  o.add("Clean Search", Option(false));
  o.add("Ponder", Option(false, on_setting));
  o.add("MultiPV", Option(1, 1, 500, on_setting));
  o.add("Move Overhead", Option(10, 0, 5000, on_setting));
  o.add("nodestime", Option(0, 0, 10000, on_setting));
  // Without a handler the option has no copy in Search::Config; its users read the registry when
  // they need it.
  o.add("UCI_Chess960", Option(false));
  o.add("UCI_AnalyseMode", Option(false));
  o.add("UCI_ShowWDL", Option(false));
  o.add("SyzygyPath", Option("<empty>", on_tb_path));
  o.add("Syzygy50MoveRule", Option(true, on_setting));
  o.add("SyzygyProbeLimit", Option(7, 0, 7, on_setting));
  o.add("Use NNUE", Option(true, on_use_NNUE));
  o.add("EvalFile", Option(Eval::NNUE::DefaultEvalFile, on_eval_file));
  o.add("UCI_LimitStrength", Option(false, on_setting));
  o.add("UCI_Elo", Option(1500, StrengthEloMin, StrengthEloMax, on_setting));
  o.add("Strength Seed", Option(0, 0, 2147483647, on_setting));
  // No handler has run for the defaults, so the settings are filled here, from the map being
  // initialised.
  fill_settings(o);
  install_search_report();
}

std::ostream& operator<<(std::ostream& os, const OptionsMap& om) {
  // Searches the map for each index in turn, and the break ends the inner scan once it is found.
  // The lines show defaults, not current values.
  for (std::size_t idx = 0; idx < om.size(); ++idx)
    for (const auto& it : om)
      if (it.second.idx == idx) {
        const Option& o = it.second;
        os << "\noption name " << it.first << " type " << o.type;

        if (o.type == "string" || o.type == "check" || o.type == "combo")
          os << " default " << o.defaultValue;

        // Spin defaults are kept as text such as "16.000000"; the conversion prints 16.
        if (o.type == "spin")
          os << " default " << int(std::strtof(o.defaultValue.c_str(), nullptr)) << " min "
             << o.min << " max " << o.max;
        break;
      }
  return os;
}

}  // namespace UCI

}  // namespace Torvane
