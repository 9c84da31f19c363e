// Small stateless text helpers shared by the tunnel code: file names derived from URLs, line
// splitting and the short form of an OpenVPN version line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _GRegex;

namespace velmora {

// The URL's bytes in the URL-safe Base64 alphabet of RFC 4648 ("-" and "_" instead of "+" and
// "/") with every "=" removed.  The result never holds "/", so it is safe as a file name.
std::string urlToBase64Name(std::string_view url);

// Reads a text line by line.  Lines end at line feed, carriage return plus line feed, or a lone
// carriage return; a final line end does not make an extra empty line, and an empty text has no
// lines.  The views point into the text.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // Stores the next line in `line`; false when there is none.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
};

// All lines of `text`, as LineReader reads them.
std::vector<std::string_view> splitLines(std::string_view text);

// The parts of `text` between the separators (as /proc writes a command line, NUL-separated);
// a separator at the end gives no empty last part.
std::vector<std::string> splitOn(std::string_view text, char separator);

// `s` without the ASCII white space at either end.
std::string trim(std::string_view s);

// A regular expression (PCRE syntax) over raw bytes, compiled once and shareable.  Text from
// other programs need not be valid UTF-8, so matching is bytewise and the classes are ASCII.
class BytePattern {
 public:
  // A pattern that does not compile is a programming error and aborts.
  explicit BytePattern(const char* pattern);
  ~BytePattern();
  BytePattern(const BytePattern&) = delete;
  BytePattern& operator=(const BytePattern&) = delete;

  // The groups of the leftmost match ([0] is the whole match; a group that took no part is
  // empty), or nothing when the text does not match.
  std::optional<std::vector<std::string_view>> firstMatch(std::string_view text) const;

 private:
  ::_GRegex* regex_;
};

// The version number that follows "OpenVPN" and white space in an OpenVPN version line, e.g.
// "2.6.9" from "OpenVPN 2.6.9 x86_64-pc-linux-gnu ...".  Nothing when there is no such number.
std::optional<std::string> getShortOpenVpnVersion(std::string_view versionLine);

}  // namespace velmora
