/*
 * Checks the UCI option layer from outside: the text an option map prints, name lookup, the rules
 * by which an assignment is accepted or refused, and the typed settings the search reads. Most
 * cases either fill a fresh local map through the same registration call or build a lone option
 * with chosen bounds. An option is driven by assigning text and observed through its string, int,
 * double and bool conversions. A counting handler shares two globals with the tests, so a test
 * must zero the counter before the assignment it measures. The last test works on the program-wide
 * options and settings instead, and puts each value it changes back.
 */
#include "frontend/ucioption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "search/settings.h"

using namespace Torvane;
using UCI::Option;
using UCI::OptionsMap;

namespace {

// Shared by the tests that pass count_call, so the count carries over from one assignment to the
// next until a test sets it back to 0.
int handlerCalls = 0;
std::string handlerSaw;
// Reads the text from the option it is handed, so handlerSaw shows what the option held at the
// moment of the call.
void count_call(const Option& o) {
  ++handlerCalls;
  handlerSaw = std::string(o);
}

// Each call registers into a new map returned by value, so a value assigned through one test's map
// does not show up in another's.
OptionsMap registered() {
  OptionsMap m;
  UCI::init(m);
  return m;
}

}  // namespace

TEST(OptionList, ExactUciListingInRegistrationOrder) {
  OptionsMap m = registered();
  std::ostringstream os;
  os << m;
  const std::string s = os.str();

  // The listing is compared in three pieces because the EvalFile default contains a varying hex
  // part. This head stops right where that default begins, and the tail starts at the newline
  // after it. Each entry opens with a newline, so the output ends without one.
  const std::string expectedHead =
      "\noption name Debug Log File type string default "
      "\noption name Threads type spin default 1 min 1 max 512"
      "\noption name Hash type spin default 16 min 1 max 33554432"
      "\noption name Clear Hash type button"
      "\noption name Clean Search type check default false"
      "\noption name Ponder type check default false"
      "\noption name MultiPV type spin default 1 min 1 max 500"
      "\noption name Move Overhead type spin default 10 min 0 max 5000"
      "\noption name nodestime type spin default 0 min 0 max 10000"
      "\noption name UCI_Chess960 type check default false"
      "\noption name UCI_AnalyseMode type check default false"
      "\noption name UCI_ShowWDL type check default false"
      "\noption name SyzygyPath type string default <empty>"
      "\noption name Syzygy50MoveRule type check default true"
      "\noption name SyzygyProbeLimit type spin default 7 min 0 max 7"
      "\noption name Use NNUE type check default true"
      "\noption name EvalFile type string default ";
  const std::string expectedTail =
      "\noption name UCI_LimitStrength type check default false"
      "\noption name UCI_Elo type spin default 1500 min 1000 max 2850"
      "\noption name Strength Seed type spin default 0 min 0 max 2147483647";
  ASSERT_EQ(s.substr(0, expectedHead.size()), expectedHead);
  // Guards the unsigned subtraction below: were the output shorter than head plus tail, the length
  // would wrap to a huge number. Being strictly greater also means the EvalFile default is not
  // empty.
  ASSERT_GT(s.size(), expectedHead.size() + expectedTail.size());
  const std::string evalFile =
      s.substr(expectedHead.size(), s.size() - expectedHead.size() - expectedTail.size());
  // regex_match must consume the whole piece, so an extra option slipped in between head and tail
  // would fail here too.
  EXPECT_TRUE(std::regex_match(evalFile, std::regex("velmora-[0-9a-f]{12}\\.nnue"))) << s;
  EXPECT_EQ(s.substr(s.size() - expectedTail.size()), expectedTail);
  // 17 entries in the head and 3 in the tail.
  EXPECT_EQ(m.size(), 20u);
}

// A spin's default is held as text with six decimals, "16.000000", although the listing prints it
// as 16. Code that reads the string view of an untouched spin gets the long form.
TEST(OptionList, SpinDefaultsAreKeptWithSixDecimals) {
  OptionsMap m = registered();
  EXPECT_EQ(std::string(m["Hash"]), "16.000000");
  EXPECT_EQ(m["Hash"].default_value(), "16.000000");
  EXPECT_EQ(int(m["Hash"]), 16);
  EXPECT_EQ(std::string(m["SyzygyPath"]), "<empty>");
  EXPECT_EQ(bool(m["Syzygy50MoveRule"]), true);
  EXPECT_EQ(bool(m["Ponder"]), false);
  // With 20 options, an index below 20 keeps each one inside the range of registration positions.
  for (const auto& it : m)
    EXPECT_LT(it.second.index(), 20u);
}

TEST(OptionList, LookupIgnoresCase) {
  OptionsMap m = registered();
  for (const char* name : {"hash", "HASH", "Hash", "hAsH", "move overhead", "MOVE OVERHEAD",
                           "use nnue", "uci_chess960"})
    EXPECT_EQ(m.count(name), 1u) << name;
  // Equal addresses show that both spellings reach one stored option, not two that happen to be
  // equal.
  EXPECT_EQ(&m["hash"], &m["Hash"]);
  // Near misses: a prefix, an extension, a missing blank and a doubled blank. Case is ignored in a
  // name, but blanks count.
  for (const char* name : {"Foo", "Has", "Hashx", "MoveOverhead", "", "Move  Overhead"})
    EXPECT_EQ(m.count(name), 0u) << name;
}

TEST(OptionList, CaseInsensitiveOrdering) {
  UCI::CaseInsensitiveLess less;
  // Neither spelling sorts before the other, which is how an ordered container decides that two
  // keys are the same.
  EXPECT_FALSE(less("Hash", "hash"));
  EXPECT_FALSE(less("hash", "Hash"));
  EXPECT_TRUE(less("Hash", "Hashes"));  // a proper prefix sorts first
  EXPECT_FALSE(less("Hashes", "Hash"));
  EXPECT_TRUE(less("alpha", "Beta"));
  EXPECT_TRUE(less("ALPHA", "beta"));
  // This fixes the direction of the folding: '_' is 95, below 'b' at 98 but above 'B' at 66, so
  // folding to upper case would reverse the result.
  EXPECT_TRUE(less("a_", "ab"));  // '_' lies between the upper and lower case letters
  EXPECT_FALSE(less("", ""));
  EXPECT_TRUE(less("", "a"));
}

TEST(OptionList, UnknownNameReadsAsInertEmptyOption) {
  OptionsMap m = registered();
  // Unlike operator[] on a std::map, looking up an unknown name adds no entry, as the count and
  // size checks below confirm.
  Option& none = m["No Such Thing"];
  EXPECT_EQ(double(none), 0.0);
  EXPECT_EQ(std::string(none), "");
  none = "42";  // ignored
  EXPECT_EQ(std::string(none), "");
  EXPECT_EQ(m.count("No Such Thing"), 0u);
  EXPECT_EQ(m.size(), 20u);
}

// The assignment rules, on options built like the registered ones but with a
// counting handler.
TEST(OptionAssign, ValidationTable) {
  // One row per assignment: a new option, the text given to it, and whether it should be taken.
  struct Case {
    const char* what;
    Option opt;
    const char* value;
    bool accepted;
    const char* stored = nullptr;  // the text kept, when not the value as given
  };
  // Arguments are the default, the minimum and the maximum; both bounds are themselves legal
  // values.
  auto spin = [](double d, int lo, int hi) { return Option(d, lo, hi, count_call); };
  // The range test works on the number before truncation: 0.999 fails a minimum of 1, while 8.9
  // passes and stays as text. It also needs more than single precision, since 33554433 would round
  // to 33554432 as a float and slip under the maximum. For a combo, "var" in the list is a
  // separator and not a choice.
  Case cases[] = {
      {"hash min", spin(16, 1, 33554432), "1", true},
      {"hash max", spin(16, 1, 33554432), "33554432", true},
      {"hash zero", spin(16, 1, 33554432), "0", false},
      {"hash max+1 (double precision)", spin(16, 1, 33554432), "33554433", false},
      {"hash negative", spin(16, 1, 33554432), "-5", false},
      {"multipv zero", spin(1, 1, 500), "0", false},
      {"multipv 501", spin(1, 1, 500), "501", false},
      {"multipv 500", spin(1, 1, 500), "500", true},
      {"threads fraction", spin(1, 1, 512), "8.9", true},
      {"threads just below min", spin(1, 1, 512), "0.999", false},
      {"spin with trailing text", spin(1, 1, 512), "4threads", true},
      {"spin exponent", spin(1, 1, 5000), "1e3", true},
      {"spin not a number", spin(1, 1, 512), "abc", false},
      {"spin empty", spin(1, 1, 512), "", false},
      {"spin nan", spin(1, 1, 512), "nan", false},
      {"spin NaN", spin(1, 1, 512), "NaN", false},
      {"spin inf", spin(1, 0, 512), "inf", false},
      {"spin -infinity", spin(1, 0, 512), "-infinity", false},
      {"spin overflowing exponent", spin(1, 0, 512), "1e999", false},
      // Decimal only: "0x10" reads as 0, and a bare exponent letter ends the number.
      {"spin hexadecimal below min", spin(1, 1, 512), "0x10", false},
      {"spin hexadecimal reads its leading 0", spin(1, 0, 512), "0x10", true},
      {"spin dangling exponent", spin(1, 1, 512), "4e", true},
      {"spin lone sign", spin(1, 0, 512), "-", false},
      {"spin lone point", spin(1, 0, 512), ".", false},
      {"spin leading point", spin(1, 0, 512), ".5e1", true},
      {"spin huge", spin(1, 0, 512), "99999999999999999999", false},
      {"check true", Option(false, count_call), "true", true},
      {"check false", Option(true, count_call), "false", true},
      // Truth words in any case; the other kinds are single words, so blanks
      // around them go, while a string keeps every character.
      {"check True", Option(false, count_call), "True", true, "true"},
      {"check FALSE", Option(true, count_call), "FALSE", true, "false"},
      {"check with blanks", Option(false, count_call), " true ", true, "true"},
      {"check Truex", Option(false, count_call), "Truex", false},
      {"spin with blanks", spin(1, 1, 512), " 64 ", true, "64"},
      {"string with blank runs", Option("", count_call), " /a  b/c ", true},
      {"check 1", Option(false, count_call), "1", false},
      {"check yes", Option(false, count_call), "yes", false},
      {"check empty", Option(false, count_call), "", false},
      {"string empty", Option("<empty>", count_call), "", true},
      {"string with blanks", Option("", count_call), "/a b/c", true},
      {"button no value", Option(count_call), "", true},
      {"button with value", Option(count_call), "x", true},
      {"combo member", Option("alpha beta gamma", "beta", count_call), "gamma", true},
      {"combo other case", Option("alpha beta gamma", "beta", count_call), "ALPHA", true},
      {"combo non-member", Option("alpha beta gamma", "beta", count_call), "delta", false},
      {"combo var", Option("var alpha var beta", "beta", count_call), "var", false},
      {"combo empty", Option("alpha beta", "beta", count_call), "", false},
  };

  for (auto& c : cases) {
    // Taken before the assignment, since a refused value must leave this text untouched.
    const std::string before = std::string(c.opt);
    handlerCalls = 0;
    c.opt = std::string(c.value);
    // An accepted value runs the handler exactly once, even for a button; a refused one does not
    // run it at all.
    EXPECT_EQ(handlerCalls, c.accepted ? 1 : 0) << c.what;
    // A button fires whatever text it is given but stores none of it, so its string view must not
    // change.
    if (c.opt.kind() == "button")
      EXPECT_EQ(std::string(c.opt), before) << c.what;
    else
      EXPECT_EQ(std::string(c.opt), c.accepted ? std::string(c.stored ? c.stored : c.value) : before)
          << c.what;
  }
}

// Storing has to come before the handler call; in the other order the handler would still read the
// default, "16.000000".
TEST(OptionAssign, HandlerSeesTheStoredValue) {
  Option o(16, 1, 1024, count_call);
  handlerCalls = 0;
  o = std::string("64");
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(handlerSaw, "64");  // kept as given, not as "64.000000"
}

TEST(OptionAssign, NumericViews) {
  Option threads(1, 1, 512);
  threads = std::string("8.9");
  EXPECT_EQ(int(threads), 8);  // truncates toward zero
  // 8.9f is about 8.8999996, so comparing with the double 8.9 would fail.
  EXPECT_EQ(double(threads), double(8.9f));  // the numeric view is single precision
  EXPECT_EQ(std::string(threads), "8.9");
  // Floats just below 3 are about 0.00000024 apart, so a value only 0.00000001 short of 3 becomes
  // 3.0f. The text view keeps all the digits.
  threads = std::string("2.99999999");
  EXPECT_EQ(int(threads), 3);  // rounds to 3.0f before truncating
  EXPECT_EQ(std::string(threads), "2.99999999");

  Option lead(1, 1, 512);
  lead = std::string("12abc");
  EXPECT_EQ(int(lead), 12);

  // Decimal reading: the hexadecimal text is a 0 followed by other characters,
  // and a dangling exponent letter is not part of the number.
  Option overhead(10, 0, 5000);
  overhead = std::string("0x10");
  EXPECT_EQ(int(overhead), 0);
  overhead = std::string("4e");
  EXPECT_EQ(int(overhead), 4);
  // The exponent has a digit after it, so it belongs to the number: 2.5e2 is 250, and reading
  // stops at "ms".
  overhead = std::string("2.5e2ms");
  EXPECT_EQ(int(overhead), 250);

  Option check(false);
  EXPECT_EQ(double(check), 0.0);
  check = std::string("true");
  EXPECT_EQ(double(check), 1.0);
  EXPECT_TRUE(bool(check));

  Option text("hello");
  EXPECT_EQ(double(text), 0.0);
  text = std::string("true");  // a string option reading "true" counts as 1
  EXPECT_EQ(double(text), 1.0);

  Option combo("one two", "two");
  // The comparison is with the current choice and ignores case; "one" is in the list but not
  // selected, so it does not match.
  EXPECT_TRUE(combo == "TWO");
  EXPECT_FALSE(combo == "one");
}

TEST(OptionAssign, ThroughTheRegistry) {
  OptionsMap m = registered();
  m["multipv"] = std::string("3");
  EXPECT_EQ(int(m["MultiPV"]), 3);
  // 0 is below the minimum of 1, so the 3 set under another spelling stays.
  m["MULTIPV"] = std::string("0");
  EXPECT_EQ(int(m["MultiPV"]), 3);
  m["uci_showwdl"] = std::string("true");
  EXPECT_TRUE(bool(m["UCI_ShowWDL"]));
}

// A search reads "MultiPV" and "UCI_ShowWDL" while the command loop may write
// them; under ThreadSanitizer this must report nothing.
TEST(OptionAssign, ConcurrentReadAndWrite) {
  Option multiPV(1, 1, 500);
  Option showWDL(false);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    long sum = 0;
    // The body runs before done is tested, so even a reader that starts after the last write adds
    // at least 1, and the sum check holds.
    do {
      sum += int(multiPV) + int(bool(showWDL));
      // The string view is read as well as the number, because the text is being replaced by the
      // other thread at the same time.
      sum += long(std::string(multiPV).size());
    } while (!done.load());
    EXPECT_GT(sum, 0);
  });
  for (int i = 0; i < 5000; ++i) {
    // Cycles through 1 to 500, all in range. The last pass has i = 4999, giving 1 + 499 = 500, the
    // value checked after the join.
    multiPV = std::to_string(1 + i % 500);
    showWDL = std::string(i % 2 ? "true" : "false");
  }
  // Must precede the join: the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(int(multiPV), 500);
}

// The search reads typed copies of its options. The copies' own defaults are the
// options' defaults (a program without options searches as the engine does), and
// every option the search reads refreshes its copy when set.
TEST(OptionSettings, TypedCopiesFollowTheOptions) {
  const Search::Settings defaults;
  OptionsMap m = registered();
  // A reference to the live settings, so the lambdas below see each change as it is made.
  const Search::Settings& c = Search::Config;
  EXPECT_EQ(c.multiPV.load(), defaults.multiPV.load());
  EXPECT_EQ(c.moveOverhead.load(), defaults.moveOverhead.load());
  EXPECT_EQ(c.nodestime.load(), defaults.nodestime.load());
  EXPECT_EQ(c.ponder.load(), defaults.ponder.load());
  EXPECT_EQ(c.syzygy50MoveRule.load(), defaults.syzygy50MoveRule.load());
  EXPECT_EQ(c.syzygyProbeLimit.load(), defaults.syzygyProbeLimit.load());
  EXPECT_EQ(c.limitStrength.load(), defaults.limitStrength.load());
  EXPECT_EQ(c.elo.load(), defaults.elo.load());
  EXPECT_EQ(c.strengthSeed.load(), defaults.strengthSeed.load());
  EXPECT_EQ(c.hashMb, defaults.hashMb);
  EXPECT_EQ(c.threads, 1u);  // the option's default; the copy's 0 means "the pool's size"

  // The rows below go through the program-wide map, which is filled here unless it already has its
  // options.
  if (!Options.count("Hash")) UCI::init(Options);
  struct Case {
    const char* name;
    const char* value;
    const char* reset;
    // Evaluated after each assignment, so it reads the typed copy as it stands then. In the "2.7"
    // row the copy is the truncated 2.
    std::function<bool()> holds;
  } cases[] = {
      {"MultiPV", "3", "1", [&] { return c.multiPV == 3; }},
      {"MultiPV", "2.7", "1", [&] { return c.multiPV == 2; }},
      {"Move Overhead", "250", "10", [&] { return c.moveOverhead == 250; }},
      {"nodestime", "7", "0", [&] { return c.nodestime == 7; }},
      {"Ponder", "true", "false", [&] { return c.ponder.load(); }},
      {"Syzygy50MoveRule", "false", "true", [&] { return !c.syzygy50MoveRule.load(); }},
      {"SyzygyProbeLimit", "4", "7", [&] { return c.syzygyProbeLimit == 4; }},
      {"SyzygyPath", "<empty>", "<empty>", [&] { return c.syzygyPath == "<empty>"; }},
      {"Hash", "2", "16", [&] { return c.hashMb == 2; }},
      {"UCI_LimitStrength", "true", "false", [&] { return c.limitStrength.load(); }},
      {"UCI_Elo", "2000", "1500", [&] { return c.elo == 2000; }},
      // Exact, where the single-precision numeric view would say 123456792.
      {"Strength Seed", "123456789", "0", [&] { return c.strengthSeed == 123456789u; }},
  };
  for (const Case& k : cases) {
    Options[k.name] = std::string(k.value);
    EXPECT_TRUE(k.holds()) << k.name << " = " << k.value;
    // The second write shows that the copy follows again, and leaves the shared option at its
    // listed default for whatever runs next.
    Options[k.name] = std::string(k.reset);
    // The SyzygyPath row sets and resets the same text, so its condition stays true and this check
    // is skipped for it.
    if (std::string(k.value) != k.reset) EXPECT_FALSE(k.holds()) << k.name << " back to " << k.reset;
  }
}
