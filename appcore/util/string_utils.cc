// Stateless text helpers of the tunnel code (see string_utils.h).
#include "appcore/util/string_utils.h"

#include <glib.h>

#include <memory>

namespace velmora {

std::string urlToBase64Name(std::string_view url) {
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(url.data()), url.size()), &g_free);
  std::string name;
  name.reserve(url.size() / 3 * 4 + 4);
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

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

BytePattern::BytePattern(const char* pattern) {
  GError* error = nullptr;
  regex_ = g_regex_new(pattern, G_REGEX_RAW, GRegexMatchFlags(0), &error);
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
      groups->push_back(start < 0 ? std::string_view() : text.substr(start, end - start));
    }
  }
  g_match_info_free(info);
  return groups;
}

std::optional<std::string> getShortOpenVpnVersion(std::string_view versionLine) {
  // White space is ASCII only: PCRE would also take a stray 0xA0 byte for it.
  static const BytePattern pattern("OpenVPN[ \\t\\n\\v\\f\\r]+([0-9.\\-_a-zA-Z]+)");
  auto groups = pattern.firstMatch(versionLine);
  if (!groups || groups->size() < 2) return std::nullopt;
  return std::string((*groups)[1]);
}

}  // namespace velmora
