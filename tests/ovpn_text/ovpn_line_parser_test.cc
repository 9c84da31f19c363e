// OpenVPN's configuration line syntax.  One table of tricky lines is checked twice: against our
// parser, and against the installed OpenVPN, whose "Unrecognized option" error names the option
// exactly as it parsed it.  Every option name in the table is deliberately unknown to OpenVPN so
// that it stops at once, before touching the network.
#include "appcore/util/vpn/ovpn_line_parser.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ovpn_text/ovpn_safety.h"

namespace velmora {
namespace {

// kParams means the parse succeeds with exactly these words. kNothing means it succeeds with no
// words, as for a blank or comment line. kError means it fails with a message that contains the
// given wording.
enum class Expect { kParams, kNothing, kError };

struct LineCase {
  std::string line;
  Expect expect;
  std::vector<std::string> params;  // for kParams
  // The wording is lower case because the OpenVPN check folds OpenVPN's output with
  // g_ascii_strdown before it searches.
  std::string error = {};           // for kError: OpenVPN's wording, lower case
};

// The table is a function-local static, so both tests share one table, built on first use.
const std::vector<LineCase>& lineCases() {
  static const std::vector<LineCase> cases = {
      {"zzopt a b", Expect::kParams, {"zzopt", "a", "b"}},
      {"   zzopt   a\t\tb  ", Expect::kParams, {"zzopt", "a", "b"}},
      {"\tzzopt", Expect::kParams, {"zzopt"}},
      {"--zzopt x", Expect::kParams, {"zzopt", "x"}},
      {"  --zzopt", Expect::kParams, {"zzopt"}},
      {"--", Expect::kParams, {"--"}},
      {"--z", Expect::kParams, {"z"}},
      {"---zzopt", Expect::kParams, {"-zzopt"}},
      {"ZZOPT", Expect::kParams, {"ZZOPT"}},
      {"\"zz opt\" b", Expect::kParams, {"zz opt", "b"}},
      {"'zz\\opt' b", Expect::kParams, {"zz\\opt", "b"}},
      {"'zz\"opt'", Expect::kParams, {"zz\"opt"}},
      {"\"zz'opt\"", Expect::kParams, {"zz'opt"}},
      {"\"zz\\\"opt\"", Expect::kParams, {"zz\"opt"}},
      {"zz\"op\"t b", Expect::kParams, {"zz\"op\"t", "b"}},
      {"zz'op't", Expect::kParams, {"zz'op't"}},
      {"zz\\ opt b", Expect::kParams, {"zz opt", "b"}},
      {"zz\\\\opt", Expect::kParams, {"zz\\opt"}},
      {"\\\"zzopt", Expect::kParams, {"\"zzopt"}},
      {"zzopt\\", Expect::kParams, {"zzopt\n"}},
      {"\"\" x", Expect::kParams, {"", "x"}},
      {"\"--zzopt\"", Expect::kParams, {"zzopt"}},
      {"zzopt#x", Expect::kParams, {"zzopt#x"}},
      {"zzopt # comment", Expect::kParams, {"zzopt"}},
      {"zzopt ;comment", Expect::kParams, {"zzopt"}},
      {"zzopt a#b", Expect::kParams, {"zzopt", "a#b"}},
      {"<zztag> x", Expect::kParams, {"<zztag>", "x"}},
      {"zzopt\xc2\xa0x", Expect::kParams, {"zzopt\xc2\xa0x"}},
      {"", Expect::kNothing, {}},
      {"   \t ", Expect::kNothing, {}},
      {"# zzopt", Expect::kNothing, {}},
      {"  ; zzopt", Expect::kNothing, {}},
      {"\\#zzopt", Expect::kNothing, {}},
      {"\\ ", Expect::kNothing, {}},
      {"zz\\opt", Expect::kError, {}, "bad backslash"},
      {"\\zzopt", Expect::kError, {}, "bad backslash"},
      {"zzopt \"a b", Expect::kError, {}, "no closing quotation"},
      {"zzopt 'a b", Expect::kError, {}, "no closing single quotation"},
      {"zzopt 'a\\'", Expect::kParams, {"zzopt", "a\\"}},
  };
  return cases;
}

// In the kError case the words must also be empty, so a failed parse never hands back a partial
// word list.
TEST(OvpnLineParser, SplitsLinesAsOpenVpnDoes) {
  for (const auto& c : lineCases()) {
    const OvpnLineParse parsed = parseOvpnLine(c.line);
    const std::string where = "line: " + testing::PrintToString(c.line);
    switch (c.expect) {
      case Expect::kParams:
        EXPECT_TRUE(parsed.ok()) << where << " error: " << parsed.error;
        EXPECT_EQ(parsed.params, c.params) << where;
        break;
      case Expect::kNothing:
        EXPECT_TRUE(parsed.ok()) << where << " error: " << parsed.error;
        EXPECT_TRUE(parsed.params.empty()) << where;
        break;
      case Expect::kError:
        EXPECT_FALSE(parsed.ok()) << where;
        EXPECT_TRUE(parsed.params.empty()) << where;
        EXPECT_NE(parsed.error.find(c.error), std::string::npos)
            << where << " error: " << parsed.error;
        break;
    }
  }
}

// The line holds 20 words and then an unclosed quote. The parser keeps kOvpnMaxParams words:
// "zzopt" and p1 to p15, so the last kept word is "p15". The quote comes later on the line, and
// since the parse still reports ok() it must stop there without reaching it.
TEST(OvpnLineParser, StopsAtSixteenParameters) {
  std::string line = "zzopt";
  for (int i = 1; i <= 20; ++i) line += " p" + std::to_string(i);
  line += " \"unclosed";
  const OvpnLineParse parsed = parseOvpnLine(line);
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  ASSERT_EQ(parsed.params.size(), kOvpnMaxParams);
  EXPECT_EQ(parsed.params.back(), "p15");
}

// Each table line is run through the real OpenVPN. Every first word is unknown to OpenVPN, so its
// error names that word as it parsed it. Only the first expected word can be compared this way.
TEST(OvpnLineParser, AgreesWithTheInstalledOpenVpn) {
  for (const auto& c : lineCases()) {
    const std::string where = "line: " + testing::PrintToString(c.line);
    const std::string said = test::installedOpenVpnSays(c.line + "\n", "case.conf");
    switch (c.expect) {
      case Expect::kParams: {
        // The option name is taken from just after "case.conf:1: " up to the next " (2.", then
        // compared with the first expected word.
        const std::string marker = "case.conf:1: ";
        const size_t at = said.find(marker);
        ASSERT_NE(at, std::string::npos) << where << "\nOpenVPN said: " << said;
        const size_t end = said.find(" (2.", at);
        ASSERT_NE(end, std::string::npos) << where << "\nOpenVPN said: " << said;
        EXPECT_EQ(said.substr(at + marker.size(), end - at - marker.size()), c.params.front())
            << where;
        break;
      }
      // A line that yields nothing leaves the file without options, so the only complaint OpenVPN
      // makes is the missing device.
      case Expect::kNothing:
        // Nothing to read: OpenVPN complains only that the configuration names no device.
        EXPECT_NE(said.find("You must define TUN/TAP device"), std::string::npos)
            << where << "\nOpenVPN said: " << said;
        break;
      case Expect::kError: {
        // g_ascii_strdown folds only ASCII letters and returns a new string, which must be freed
        // with g_free.
        gchar* folded = g_ascii_strdown(said.c_str(), -1);
        EXPECT_NE(std::string(folded).find(c.error), std::string::npos)
            << where << "\nOpenVPN said: " << said;
        g_free(folded);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
