// File names from URLs and line splitting.
#include "appcore/util/string_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

struct NameCase {
  std::string url;
  std::string name;
};

// Padding is dropped: one input byte gives two characters, two bytes give three and three bytes
// give four, with no "=". The high-byte rows check that "-" and "_" stand in for "+" and "/".
TEST(UrlToBase64Name, MatchesUrlSafeBase64WithoutPadding) {
  // RFC 4648 section 10 vectors, bytes that need "-" and "_", a real-looking URL and UTF-8.
  const std::vector<NameCase> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {"\xfb\xef\xbe", "----"},
      {"https://vpn.velmora.test/api/v1/servers/42/config?token=a+b/c==",
       "aHR0cHM6Ly92cG4udmVsbW9yYS50ZXN0L2FwaS92MS9zZXJ2ZXJzLzQyL2NvbmZpZz90b2tlbj1hK2IvYz09"},
      {"https://пример.рф/ключ", "aHR0cHM6Ly_Qv9GA0LjQvNC10YAu0YDRhC_QutC70Y7Rhw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlToBase64Name(c.url), c.name) << "url: " << c.url;
  }
}

// The URL carries all 256 byte values, yet the name may use only the 64 URL-safe characters. It
// can therefore hold no "/" and cannot name another folder. The same input gives the same name,
// and one appended character changes it.
TEST(UrlToBase64Name, IsStableAndNeverLeavesTheFolder) {
  std::string url = "https://vpn.velmora.test/";
  for (int i = 0; i < 256; ++i) url.push_back(static_cast<char>(i));
  const std::string name = urlToBase64Name(url);
  EXPECT_EQ(name, urlToBase64Name(url));
  EXPECT_EQ(
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(urlToBase64Name(url + "1"), name);
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

// LF, CRLF and CR each end a line, and a final terminator adds no empty last line. "\r\r\n" is a
// CR and then a CRLF, so it makes two breaks, and "\n\r" is an LF and then a CR. Blanks before a
// break are kept.
TEST(SplitLines, EndsLinesAtLfCrLfAndCr) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {" x \t\r\n", {" x \t"}},
  };
  for (const auto& c : cases) {
    const auto views = splitLines(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines)
        << "text: " << testing::PrintToString(c.text);
  }
}

// The strings are built with explicit lengths so that NUL can serve as the separator. Empty parts
// between separators survive, a trailing empty part does not, and empty input gives no parts.
TEST(SplitOn, PartsBetweenSeparatorsWithoutATrailingEmptyOne) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {std::string("openvpn\0--config\0a b\0", 21), {"openvpn", "--config", "a b"}},
      {std::string("x\0\0y", 4), {"x", "", "y"}},
      {"no separator", {"no separator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitOn(c.text, '\0'), c.parts);
  }
  EXPECT_EQ(splitOn("a\nb\n", '\n'), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velmora
