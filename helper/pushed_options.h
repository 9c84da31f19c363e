// The name servers and domains a VPN server pushed, taken from the foreign_option_N lines that
// OpenVPN hands its up program.  Every value came from the server and is treated as hostile: a
// server is kept only when it is a plain IP address, a domain only when it is a host name, and
// everything else is skipped with a warning that shows no more than a short, sanitised prefix.
//
// OpenVPN 2.6 on Linux passes, one per foreign_option_N, in the order pushed:
//   dhcp-option DNS <address>        (also made from a pushed "dns server N address A", IPv4)
//   dhcp-option DNS6 <address>       (made from "dns server N address A", IPv6; a port is dropped)
//   dhcp-option DOMAIN <name>
//   dhcp-option DOMAIN-SEARCH <name> (also made from a pushed "dns search-domains D...")
// and other dhcp-option kinds (NTP, WINS, ...), which are not name servers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tunnel {

struct PushedServer {
  int family = 0;              // AF_INET or AF_INET6
  std::vector<uint8_t> bytes;  // 4 or 16, network order
  std::string text;            // the address in its usual written form
};

struct PushedDns {
  std::vector<PushedServer> servers;  // in the order pushed, each once
  std::vector<std::string> domains;   // search domains, in the order pushed, each once
  std::vector<std::string> warnings;  // one line per skipped option
};

// At most this many servers and domains are kept; more are skipped with a warning.
inline constexpr size_t kMaxPushedServers = 8;
inline constexpr size_t kMaxPushedDomains = 32;

// Reads the values of foreign_option_1, foreign_option_2, ... in that order.
PushedDns parsePushedDns(const std::vector<std::string>& foreignOptions);

// A host name: labels of 1 to 63 letters, digits and hyphens (none at a label's start or end)
// joined by dots, at most 253 characters in all; no leading, trailing or double dot.
bool isValidHostName(std::string_view name);

// At most `limit` characters of `text`, with everything but letters, digits and . : - _ shown
// as '?', and "..." when it was cut: safe to print on one line.
std::string sanitizedPrefix(std::string_view text, size_t limit = 24);

}  // namespace velmora::tunnel
