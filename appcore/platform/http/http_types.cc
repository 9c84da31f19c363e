// Header field lists and body decoding.
#include "appcore/platform/http/http_types.h"

#include <strings.h>

#include <algorithm>

namespace velmora {

namespace {
// The lengths are compared first, so strncasecmp bounded by that length compares the whole of both
// names. The bound is also needed because string_views need not be NUL-terminated.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

// The first match keeps its place and its original spelling, and any later duplicates are removed.
// For example, [Accept:a, X:1, accept:b] after set("ACCEPT", "c") becomes [Accept:c, X:1].
void HttpHeaders::set(std::string_view name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return sameName(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  // Later fields of the same name would contradict the value just set.
  auto rest = std::remove_if(first + 1, entries_.end(),
                             [&](const Entry& e) { return sameName(e.first, name); });
  entries_.erase(rest, entries_.end());
}

void HttpHeaders::add(std::string_view name, std::string value) {
  entries_.emplace_back(std::string(name), std::move(value));
}

// Only the first field of the name is returned, even when add() has stored several.
std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (sameName(n, name)) return v;
  }
  return std::nullopt;
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return sameName(e.first, name); });
}

// Parameters after ';' are dropped, spaces are trimmed and the rest is lower-cased. So
// "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json", which matches by
// its "+json" suffix. The size check keeps a bare "+json" from matching.
bool isJsonContentType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
  std::string lower(media);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "application/json" || lower == "text/json") return true;
  return lower.size() > 5 && lower.ends_with("+json");
}

// When allow_exceptions is false, malformed JSON comes back as a discarded value instead of
// throwing, and the raw bytes are then kept as text. kPlain never parses.
HttpBody decodeHttpBody(std::string bytes, std::string_view contentType, ResponseType type) {
  if (bytes.empty()) return std::monostate{};
  if (type == ResponseType::kJson && isJsonContentType(contentType)) {
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) return value;
  }
  return bytes;
}

}  // namespace velmora
