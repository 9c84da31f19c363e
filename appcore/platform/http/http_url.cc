// URL joining, base URL combination, query and form encoding.
#include "appcore/platform/http/http_url.h"

#include <glib.h>

#include <cctype>

namespace velmora {

// The input is encoded byte by byte, so each byte of a multi-byte UTF-8 character is escaped
// separately. The high and low nibbles give two upper-case hex digits, so '/' becomes "%2F" and "a
// b" becomes "a+b".
std::string encodeQueryComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// An empty list gives an empty string. Duplicate names are kept, and '&' goes only between pairs.
std::string encodeForm(const QueryParameters& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encodeQueryComponent(name) + "=" + encodeQueryComponent(value);
  }
  return out;
}

namespace {

// An empty string counts as blank, so an empty interface base URL falls back to the client's.
bool isBlank(std::string_view s) {
  for (unsigned char c : s) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

bool startsWithHttpScheme(std::string_view s) {
  return s.starts_with("http:") || s.starts_with("https:");
}

}  // namespace

// g_uri_is_valid accepts only absolute URIs, so a relative interface base reaches the resolution
// step. For example, "v2/" against a client base ending in "/root/" gives that base with
// "/root/v2/".
std::string combineBaseUrls(std::string_view interfaceBaseUrl, std::string_view clientBaseUrl) {
  if (isBlank(interfaceBaseUrl)) return std::string(clientBaseUrl);
  std::string own(interfaceBaseUrl);
  if (g_uri_is_valid(own.c_str(), G_URI_FLAGS_NONE, nullptr)) return own;  // absolute
  std::string client(clientBaseUrl);
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(client.empty() ? nullptr : client.c_str(), own.c_str(),
                                          G_URI_FLAGS_NONE, &error);
  if (resolved == nullptr) {
    // Nothing absolute to resolve against: the relative text is all there is.
    g_clear_error(&error);
    return own;
  }
  std::string out(resolved);
  g_free(resolved);
  return out;
}

std::string joinRequestUrl(std::string_view baseUrl, std::string_view path,
                           const QueryParameters& query) {
  // Every run of slashes after the scheme's "://" shrinks to one, in the query too. A base ending
  // in '/' plus a path starting with '/' thus yields a single slash. The search restarts at the
  // same position, so "///" also ends as "/".
  std::string url =
      startsWithHttpScheme(path) ? std::string(path) : std::string(baseUrl) + std::string(path);
  auto scheme = url.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  for (size_t at = url.find("//", from); at != std::string::npos; at = url.find("//", at)) {
    url.erase(at, 1);
  }
  if (!query.empty()) {
    // The query is joined with '&' when the URL already carries a '?'.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += encodeForm(query);
  }
  return url;
}

std::string urlScheme(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  std::string out = scheme ? scheme : "";
  g_free(scheme);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

}  // namespace velmora
