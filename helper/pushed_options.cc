// Pushed name servers and domains (see pushed_options.h).
#include "helper/pushed_options.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <algorithm>

namespace velmora::tunnel {
namespace {

// These are plain ASCII ranges, unaffected by the locale, unlike isalnum.
bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Why `text` is not a name server's address, or empty when it is one (then `server` is set).
// Only the plain written forms: dotted quad, or hexadecimal groups with colons (an IPv4 tail
// allowed); no port, no brackets, no prefix length, no scope.
std::string parseServer(std::string_view text, PushedServer* server) {
  // 45 characters is the longest written IPv6 address with an IPv4 tail.
  if (text.empty() || text.size() > 45) return "not an IP address";
  const bool looksV4 = std::all_of(text.begin(), text.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  const bool looksV6 = text.find(':') != std::string_view::npos &&
                       std::all_of(text.begin(), text.end(),
                                   [](char c) { return isHexDigit(c) || c == ':' || c == '.'; });
  if (!looksV4 && !looksV6) return "not an IP address";
  const std::string copy(text);
  GInetAddress* address = g_inet_address_new_from_string(copy.c_str());
  if (address == nullptr) return "not an IP address";
  const bool v4 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4;
  std::string why;
  // Only the first matching reason is reported.
  if (g_inet_address_get_is_any(address)) {
    why = "the unspecified address";
  } else if (g_inet_address_get_is_loopback(address)) {
    why = "a loopback address";
  } else if (g_inet_address_get_is_multicast(address)) {
    why = "a multicast address";
  } else if (g_inet_address_get_is_link_local(address)) {
    why = "a link-local address";
  }
  const size_t size = g_inet_address_get_native_size(address);
  const auto* raw = static_cast<const uint8_t*>(g_inet_address_to_bytes(address));
  std::vector<uint8_t> bytes(raw, raw + size);
  // ::ffff:a.b.c.d is an IPv4 address in disguise, loopback ones included: not taken.
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (why.empty() && !v4 && std::equal(kMapped, kMapped + 12, bytes.begin())) {
    why = "an IPv4-mapped address";
  }
  // For IPv4, this catches only 255.255.255.255.
  if (why.empty() && v4 &&
      std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 255; })) {
    why = "the broadcast address";
  }
  // `server` is written only on success and left untouched otherwise.
  if (why.empty()) {
    gchar* written = g_inet_address_to_string(address);
    server->family = v4 ? AF_INET : AF_INET6;
    server->bytes = std::move(bytes);
    // GLib's written form, so "2001:DB8::1" is stored as "2001:db8::1".
    server->text = written;
    g_free(written);
  }
  // The address is released on every path past its creation.
  g_object_unref(address);
  return why;
}

}  // namespace

bool isValidHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // Using `<=` makes the text after the last dot count as a label. That way a trailing dot, and
  // "a..b", give an empty label and fail. "example.com" checks "example", then "com", then start
  // becomes 12, past 11.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!isLetterOrDigit(c) && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

std::string sanitizedPrefix(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const char c = text[i];
    // "evil\nname" becomes "evil?name".
    out.push_back(isLetterOrDigit(c) || c == '.' || c == ':' || c == '-' || c == '_' ? c : '?');
  }
  if (text.size() > limit) out += "...";
  return out;
}

PushedDns parsePushedDns(const std::vector<std::string>& foreignOptions) {
  PushedDns pushed;
  for (const std::string& line : foreignOptions) {
    const auto w = words(line);
    const bool dhcpOption = !w.empty() && w[0] == "dhcp-option";
    // For a dhcp-option line, only the kind is shown (at most 20 characters). A value appears only
    // in a reason, always through sanitizedPrefix.
    const std::string shown = !dhcpOption    ? (line.empty() ? "(empty)" : sanitizedPrefix(line))
                              : w.size() < 2 ? "dhcp-option"
                                             : "dhcp-option " + sanitizedPrefix(w[1], 20);
    auto skip = [&](const std::string& why) {
      pushed.warnings.push_back("skipped pushed option " + shown + ": " + why);
    };
    if (!dhcpOption) {
      skip("not a dhcp-option");
      continue;
    }
    if (w.size() < 2) {
      skip("no kind");
      continue;
    }
    // Kinds are compared case-sensitively, so "dns" counts as not a name server.
    const bool isServer = w[1] == "DNS" || w[1] == "DNS6";
    const bool isDomain = w[1] == "DOMAIN" || w[1] == "DOMAIN-SEARCH";
    if (!isServer && !isDomain) {
      skip("not a name server or search domain");
      continue;
    }
    // Exactly three words are required, and a value never contains blanks.
    if (w.size() != 3) {
      skip(w.size() < 3 ? "no value" : "more than one value");
      continue;
    }
    const std::string value(w[2]);
    if (isServer) {
      PushedServer server;
      const std::string why = parseServer(value, &server);
      if (!why.empty()) {
        skip("\"" + sanitizedPrefix(value) + "\" is " + why);
      } else if (std::any_of(pushed.servers.begin(), pushed.servers.end(),
                             [&](const PushedServer& s) { return s.bytes == server.bytes; })) {
        // The same server twice (dhcp-option and dns both push it): kept once, silently.
      } else if (pushed.servers.size() >= kMaxPushedServers) {
        skip("more than " + std::to_string(kMaxPushedServers) + " name servers");
      } else {
        pushed.servers.push_back(std::move(server));
      }
      continue;
    }
    // Domains are compared as exact strings, so "Example.com" and "example.com" are both kept.
    if (!isValidHostName(value)) {
      skip("\"" + sanitizedPrefix(value) + "\" is not a host name");
    } else if (std::find(pushed.domains.begin(), pushed.domains.end(), value) !=
               pushed.domains.end()) {
      // DOMAIN and DOMAIN-SEARCH may name the same domain: kept once.
    } else if (pushed.domains.size() >= kMaxPushedDomains) {
      skip("more than " + std::to_string(kMaxPushedDomains) + " domains");
    } else {
      pushed.domains.push_back(value);
    }
  }
  return pushed;
}

}  // namespace velmora::tunnel
