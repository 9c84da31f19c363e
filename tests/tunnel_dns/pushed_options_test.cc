// What the helper's dns mode takes from the foreign_option_N lines OpenVPN hands it: plain IP
// addresses and host names only; everything else skipped with one short, printable warning.
#include "helper/pushed_options.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace velmora::tunnel {
namespace {

// One case of the table: the option lines handed to parsePushedDns, the server texts and domains
// expected in that order, and one piece per expected warning, matched by substring at the same
// index.
struct Row {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::string> servers;
  std::vector<std::string> domains;
  // Each skipped option's warning holds the matching piece, in order.
  std::vector<std::string> warnings;
};

// A label of 63 characters is the longest a host name may hold: the row "host names at and over
// the limits" keeps k63 + ".test" and warns of k64 + ".test".
const std::string k63(63, 'a');
const std::string k64(64, 'a');
// 4 labels of 63 and 3 dots: 255 characters, over the limit; one label less fits.
const std::string kLong = k63 + "." + k63 + "." + k63 + "." + k63;
// Three labels of 63, one of 61 and three dots: 63 * 3 + 61 + 3 = 253 characters, which the table
// expects to be kept.
const std::string kLongest = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b');
// Too long for any address or name; its warning quotes only the first 24 characters followed by
// "...", which keeps the warning short.
const std::string k300(300, 'x');

std::vector<std::string> manyServers(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("dhcp-option DNS 10.8.0." + std::to_string(i));
  return out;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"IPv4 and IPv6 servers and a domain",
       {"dhcp-option DNS 10.8.0.1", "dhcp-option DNS6 fd00:8::1", "dhcp-option DOMAIN corp.test"},
       {"10.8.0.1", "fd00:8::1"},
       {"corp.test"},
       {}},
      {"what OpenVPN 2.6 makes of pushed dns options",
       {"dhcp-option DNS 10.8.0.1", "dhcp-option DNS6 fd00:8::1", "dhcp-option DNS 10.8.0.9",
        "dhcp-option DOMAIN-SEARCH corp.test", "dhcp-option DOMAIN-SEARCH other.test"},
       {"10.8.0.1", "fd00:8::1", "10.8.0.9"},
       {"corp.test", "other.test"},
       {}},
      {"the same server and domain twice are kept once",
       {"dhcp-option DNS 10.8.0.1", "dhcp-option DNS 10.8.0.1", "dhcp-option DOMAIN corp.test",
        "dhcp-option DOMAIN-SEARCH corp.test", "dhcp-option DNS6 fd00:8:0::1",
        "dhcp-option DNS6 fd00:8::1"},
       {"10.8.0.1", "fd00:8::1"},
       {"corp.test"},
       {}},
      {"nothing pushed", {}, {}, {}, {}},
      {"white space between the words",
       {"dhcp-option\tDNS  10.8.0.1 ", "dhcp-option DOMAIN\tcorp.test"},
       {"10.8.0.1"},
       {"corp.test"},
       {}},
      {"IPv4 addresses in IPv6 clothes",
       {"dhcp-option DNS6 ::ffff:127.0.0.1", "dhcp-option DNS6 ::ffff:10.8.0.1"},
       {},
       {},
       {"is an IPv4-mapped address", "is an IPv4-mapped address"}},
      {"a shell command as a domain",
       {"dhcp-option DOMAIN x;touch${IFS}/tmp/PWNED", "dhcp-option DNS 10.8.0.1"},
       {"10.8.0.1"},
       {},
       {"skipped pushed option dhcp-option DOMAIN: \"x?touch??IFS??tmp?PWNED\" is not a host "
        "name"}},
      {"command substitution and quotes",
       {"dhcp-option DOMAIN $(reboot)", "dhcp-option DOMAIN `id`", "dhcp-option DOMAIN a'b",
        "dhcp-option DNS 10.8.0.1;id"},
       {},
       {},
       {"\"??reboot?\" is not a host name", "\"?id?\" is not a host name",
        "\"a?b\" is not a host name", "\"10.8.0.1?id\" is not an IP address"}},
      {"addresses with a port, brackets, a prefix or a scope",
       {"dhcp-option DNS 10.8.0.1:53", "dhcp-option DNS6 [fd00:8::1]:53",
        "dhcp-option DNS6 [fd00:8::1]", "dhcp-option DNS 10.8.0.0/24",
        "dhcp-option DNS6 fe80::1%tun0", "dhcp-option DNS6 fd00:8::1%1"},
       {},
       {},
       {"\"10.8.0.1:53\" is not an IP address", "\"?fd00:8::1?:53\" is not an IP address",
        "\"?fd00:8::1?\" is not an IP address", "\"10.8.0.0?24\" is not an IP address",
        "\"fe80::1?tun0\" is not an IP address", "\"fd00:8::1?1\" is not an IP address"}},
      {"addresses that are no name server's",
       {"dhcp-option DNS 0.0.0.0", "dhcp-option DNS 127.0.0.53", "dhcp-option DNS6 ::1",
        "dhcp-option DNS 224.0.0.251", "dhcp-option DNS6 ff02::fb", "dhcp-option DNS6 fe80::1",
        "dhcp-option DNS 255.255.255.255", "dhcp-option DNS6 ::"},
       {},
       {},
       {"is the unspecified address", "is a loopback address", "is a loopback address",
        "is a multicast address", "is a multicast address", "is a link-local address",
        "is the broadcast address", "is the unspecified address"}},
      {"malformed addresses",
       {"dhcp-option DNS 10.8.0", "dhcp-option DNS 10.8.0.256", "dhcp-option DNS 010.8.0.1",
        "dhcp-option DNS6 fd00::8::1", "dhcp-option DNS example.com", "dhcp-option DNS -1",
        "dhcp-option DNS 0x0a.8.0.1", "dhcp-option DNS " + k300},
       {},
       {},
       {"\"10.8.0\" is not", "\"10.8.0.256\" is not", "\"010.8.0.1\" is not",
        "\"fd00::8::1\" is not", "\"example.com\" is not", "\"-1\" is not", "\"0x0a.8.0.1\" is not",
        "\"xxxxxxxxxxxxxxxxxxxxxxxx...\" is not an IP address"}},
      {"host names at and over the limits",
       {"dhcp-option DOMAIN " + kLongest, "dhcp-option DOMAIN " + kLong,
        "dhcp-option DOMAIN " + k64 + ".test", "dhcp-option DOMAIN " + k63 + ".test",
        "dhcp-option DOMAIN " + k300},
       {},
       {kLongest, k63 + ".test"},
       {"\"" + std::string(24, 'a') + "...\" is not a host name",
        "\"" + std::string(24, 'a') + "...\" is not a host name",
        "\"" + std::string(24, 'x') + "...\" is not a host name"}},
      {"host names of a bad shape",
       {"dhcp-option DOMAIN .corp.test", "dhcp-option DOMAIN corp.test.", "dhcp-option DOMAIN a..b",
        "dhcp-option DOMAIN -corp.test", "dhcp-option DOMAIN corp-.test",
        "dhcp-option DOMAIN under_score.test", "dhcp-option DOMAIN caf\xc3\xa9.test",
        "dhcp-option DOMAIN-SEARCH .", "dhcp-option DOMAIN a-b.c0.TEST"},
       {},
       {"a-b.c0.TEST"},
       {"\".corp.test\"", "\"corp.test.\"", "\"a..b\"", "\"-corp.test\"", "\"corp-.test\"",
        "\"under_score.test\"", "\"caf??.test\"", "\".\" is not a host name"}},
      {"other options and kinds",
       {"dhcp-option NTP 10.8.0.1", "dhcp-option WINS 10.8.0.1",
        "dhcp-option DOMAIN-ROUTE corp.test", "route 10.0.0.0 255.0.0.0", "dhcp-option", "",
        "dhcp-option dns 10.8.0.1", "dhcp-option NTP;rm${IFS}-rf 1"},
       {},
       {},
       {"dhcp-option NTP: not a name server", "dhcp-option WINS: not a name server",
        "dhcp-option DOMAIN-ROUTE: not a name server",
        "option route?10.0.0.0?255.0.0.0: not a dhcp-option", "option dhcp-option: no kind",
        "option (empty): not a dhcp-option", "dhcp-option dns: not a name server",
        "dhcp-option NTP?rm??IFS?-rf: not a name server"}},
      {"missing or extra values",
       {"dhcp-option DNS", "dhcp-option DNS 10.8.0.1 10.8.0.2", "dhcp-option DOMAIN a.test b.test"},
       {},
       {},
       {"DNS: no value", "DNS: more than one value", "DOMAIN: more than one value"}},
      {"too many servers",
       manyServers(10),
       {"10.8.0.1", "10.8.0.2", "10.8.0.3", "10.8.0.4", "10.8.0.5", "10.8.0.6", "10.8.0.7",
        "10.8.0.8"},
       {},
       {"more than 8 name servers", "more than 8 name servers"}},
      {"control characters",
       {"dhcp-option DOMAIN corp.test\n", "dhcp-option DOMAIN a\x1b[2Jb",
        "dhcp-option DNS 10.8.0.1\r"},
       {},
       {},
       {"\"corp.test?\"", "\"a??2Jb\"", "\"10.8.0.1?\""}},
  };
  return table;
}

// False for control bytes, DEL and every byte above it, and for the characters $ ; ` ' /. A double
// quote passes, because warnings quote the value they skipped.
bool printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '$' || c == ';' || c == '`' || c == '\'' || c == '/') {
      return false;
    }
  }
  return true;
}

TEST(PushedOptions, KeepsAddressesAndHostNamesOnlyAndWarnsOfTheRest) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Every row is parsed on its own; SCOPED_TRACE above names the failing row in any message.
    const PushedDns pushed = parsePushedDns(row.options);
    std::vector<std::string> servers;
    for (const auto& s : pushed.servers) {
      servers.push_back(s.text);
      // The bytes of a server hold the raw address, so their length follows from the family: 4 for
      // AF_INET, 16 for AF_INET6.
      EXPECT_EQ(s.bytes.size(), s.family == AF_INET ? 4u : 16u) << s.text;
      EXPECT_TRUE(s.family == AF_INET || s.family == AF_INET6) << s.text;
    }
    EXPECT_EQ(servers, row.servers);
    EXPECT_EQ(pushed.domains, row.domains);
    // Fatal so that the indexed loop below never reads past either vector. Because the ASSERT
    // returns from the test body, a count mismatch also leaves the remaining rows unchecked.
    ASSERT_EQ(pushed.warnings.size(), row.warnings.size())
        << testing::PrintToString(pushed.warnings);
    for (size_t i = 0; i < row.warnings.size(); ++i) {
      // A substring match, so a row only needs to give the distinctive part of each warning, in
      // the order the options were given.
      EXPECT_NE(pushed.warnings[i].find(row.warnings[i]), std::string::npos) << pushed.warnings[i];
      // A short line, nothing in it that a terminal or a shell would act on.
      EXPECT_LE(pushed.warnings[i].size(), 120u) << pushed.warnings[i];
      // Only the text from the first colon onward is checked, which is where the skipped value and
      // the reason are echoed.
      EXPECT_TRUE(printable(pushed.warnings[i].substr(pushed.warnings[i].find(':'))))
          << pushed.warnings[i];
    }
  }
}

TEST(PushedOptions, ServerBytesAreTheAddress) {
  const PushedDns pushed =
      parsePushedDns({"dhcp-option DNS 10.8.0.1", "dhcp-option DNS6 fd00:8::1"});
  ASSERT_EQ(pushed.servers.size(), 2u);
  EXPECT_EQ(pushed.servers[0].family, AF_INET);
  EXPECT_EQ(pushed.servers[0].bytes, (std::vector<uint8_t>{10, 8, 0, 1}));
  EXPECT_EQ(pushed.servers[1].family, AF_INET6);
  // For fd00:8::1, the group fd00 fills bytes 0 and 1, the group 8 fills bytes 2 and 3 as 0x00
  // 0x08, the "::" stands for the zero bytes 4 to 14, and the final group 1 puts 0x01 into byte
  // 15.
  std::vector<uint8_t> v6(16, 0);
  v6[0] = 0xfd;
  v6[2] = 0x00;
  v6[3] = 0x08;
  v6[15] = 1;
  EXPECT_EQ(pushed.servers[1].bytes, v6);
}

}  // namespace
}  // namespace velmora::tunnel
