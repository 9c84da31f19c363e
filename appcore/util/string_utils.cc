// Stateless text helpers of the tunnel code (see string_utils.h).
#include "appcore/util/string_utils.h"

#include <glib.h>

#include <cstring>
#include <memory>

namespace velmora {

std::string urlToBase64Name(std::string_view url) {
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(url.data()), url.size()), &g_free);
  std::string name;
  // An upper bound on the Base64 length: 10 bytes give 10/3*4+4 = 16, and their Base64 is 16
  // characters.
  name.reserve(url.size() / 3 * 4 + 4);
  // Padding is dropped, so 4 input bytes, whose Base64 ends in "==", give 6 characters.
  for (const gchar* c = encoded.get(); *c != '\0'; ++c) {
    switch (*c) {
      case '+':
        name.push_back('-');
        break;
      case '/':
        name.push_back('_');
        break;
      case '=':
        break;
      default:
        name.push_back(*c);
    }
  }
  return name;
}

bool LineReader::next(std::string_view& line) {
  if (rest_.empty()) return false;
  // memchr is much faster than a byte loop, and a carriage return is rare in practice.
  const char* begin = rest_.data();
  const size_t size = rest_.size();
  const void* lf = std::memchr(begin, '\n', size);
  size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : size;
  // A carriage return is only looked for before the first line feed, so it ends the line only when
  // it comes first.
  const void* cr = std::memchr(begin, '\r', end);
  size_t skip;
  if (cr != nullptr) {
    end = static_cast<size_t>(static_cast<const char*>(cr) - begin);
    // For "a\r\nb" the line feed is at 2 and the return at 1, so the line is "a" and 2 bytes are
    // skipped, leaving "b"; a lone return skips 1.
    skip = end + 1 < size && begin[end + 1] == '\n' ? 2 : 1;
  } else {
    // No end mark means the last line, taken whole with nothing to skip.
    skip = end < size ? 1 : 0;
  }
  line = rest_.substr(0, end);
  rest_.remove_prefix(end + skip);
  return true;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitOn(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "a\0b\0" gives "a" and "b"; a leading or doubled separator gives an empty part, and an empty
  // text gives none.
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(space);
  // An empty or all-white-space input gives an empty string.
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(space);
  return std::string(s.substr(first, last - first + 1));
}

BytePattern::BytePattern(const char* pattern) {
  GError* error = nullptr;
  // G_REGEX_RAW matches bytes rather than UTF-8 characters, so invalid UTF-8 in the subject does
  // not stop matching.
  regex_ = g_regex_new(pattern, G_REGEX_RAW, GRegexMatchFlags(0), &error);
  // g_error logs and aborts, so a constructed pattern always holds a compiled regex.
  if (regex_ == nullptr) g_error("bad built-in pattern %s: %s", pattern, error->message);
}

BytePattern::~BytePattern() {
  g_regex_unref(regex_);
}

std::optional<std::vector<std::string_view>> BytePattern::firstMatch(std::string_view text) const {
  // GRegex refuses a null subject, which an empty view may carry.
  if (text.data() == nullptr) text = std::string_view("", 0);
  GMatchInfo* info = nullptr;
  std::optional<std::vector<std::string_view>> groups;
  if (g_regex_match_full(regex_, text.data(), static_cast<gssize>(text.size()), 0,
                         GRegexMatchFlags(0), &info, nullptr)) {
    groups.emplace();
    const gint count = g_match_info_get_match_count(info);
    for (gint i = 0; i < count; ++i) {
      gint start = -1;
      gint end = -1;
      g_match_info_fetch_pos(info, i, &start, &end);
      // A group that took no part reports a start of -1 and becomes an empty view.
      groups->push_back(start < 0 ? std::string_view() : text.substr(start, end - start));
    }
  }
  // GLib sets info whether or not the text matched, so it is freed on both paths.
  g_match_info_free(info);
  return groups;
}

std::optional<std::string> getShortOpenVpnVersion(std::string_view versionLine) {
  // White space is ASCII only: PCRE would also take a stray 0xA0 byte for it.
  static const BytePattern pattern("OpenVPN[ \\t\\n\\v\\f\\r]+([0-9.\\-_a-zA-Z]+)");
  auto groups = pattern.firstMatch(versionLine);
  // Group 1 is the version; a line without "OpenVPN", white space and a version character gives
  // nothing.
  if (!groups || groups->size() < 2) return std::nullopt;
  return std::string((*groups)[1]);
}

}  // namespace velmora
