// The normaliser over the sample configurations that Debian's openvpn package ships: the client
// samples pass with the expected warnings, and whatever any sample turns into is safe and is
// read by the installed OpenVPN without an option error.  And over every configuration file the
// normaliser tests read, together with the forms of ending that the appended lines meet: a
// second pass over an output changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/ovpn_text/ovpn_safety.h"
#include "tests/support/file_text.h"

namespace velmora {
namespace {

using test::readFile;

const std::filesystem::path kSamples = "/usr/share/doc/openvpn/examples/sample-config-files";
const std::filesystem::path kFixtures = VELMORA_OVPN_FIXTURES;

std::vector<std::string> directiveNames(const std::vector<std::string>& warnings) {
  std::vector<std::string> names;
  for (const auto& warning : warnings) {
    const size_t open = warning.find('\'');
    const size_t close = warning.find('\'', open + 1);
    names.push_back(warning.substr(open + 1, close - open - 1));
  }
  return names;
}

class DebianSamples : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kSamples)) {
      GTEST_SKIP() << kSamples << " is missing (Debian's openvpn package ships it)";
    }
  }
};

TEST_F(DebianSamples, ClientSampleKeepsItsDirectivesAndDropsKeyFiles) {
  const NormalizedOvpn result = normalizeOvpnText(readFile(kSamples / "client.conf"));
  EXPECT_EQ(directiveNames(result.warnings), (std::vector<std::string>{"ca", "cert", "key"}));
  const auto lines = splitLines(result.text);
  for (const char* kept : {"client", "dev tun", "proto udp", "remote my-server-1 1194",
                           "resolv-retry infinite", "nobind", "persist-key", "persist-tun",
                           "remote-cert-tls server", "verb 3", ";tls-auth ta.key 1"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end()) << kept;
  }
  // It has no cipher line of its own but a certificate-type line.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "cipher AES-128-CBC");
  EXPECT_EQ(lines.back(), "data-ciphers-fallback AES-128-CBC");
}

TEST_F(DebianSamples, InlineLoopbackClientPassesWhole) {
  const std::string input = readFile(kSamples / "loopback-client");
  const NormalizedOvpn result = normalizeOvpnText(input);
  EXPECT_TRUE(result.warnings.empty()) << testing::PrintToString(result.warnings);
  // Every input line is kept; only the two data-cipher lines are added.
  EXPECT_EQ(result.text, input.substr(0, input.size() - 1) +
                             "\ndata-ciphers AES-128-CBC:AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305"
                             "\ndata-ciphers-fallback AES-128-CBC");
}

TEST_F(DebianSamples, EverySampleComesOutSafeOrIsRefused) {
  int normalized = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSamples)) {
    const std::string name = entry.path().filename();
    try {
      const NormalizedOvpn result = normalizeOvpnText(readFile(entry.path()));
      ++normalized;
      test::expectNothingDangerous(result.text, name);
      std::string said;
      EXPECT_EQ(test::firstOpenVpnOptionError(result.text, &said),
                static_cast<int>(splitLines(result.text).size()) + 1)
          << name << "\nOpenVPN said: " << said;
    } catch (const OvpnConfigRejected& e) {
      // Only the shell scripts may be refused (a backslash or a quote OpenVPN cannot read).
      EXPECT_TRUE(name.ends_with(".sh")) << name << ": " << e.what();
    }
  }
  EXPECT_GE(normalized, 4);
}

TEST_F(DebianSamples, ServerSamplesLoseTheirFilesAndServerDirectives) {
  const NormalizedOvpn result = normalizeOvpnText(readFile(kSamples / "server.conf"));
  const auto names = directiveNames(result.warnings);
  for (const char* dropped :
       {"ca", "cert", "key", "dh", "server", "ifconfig-pool-persist", "status"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), dropped), names.end()) << dropped;
  }
  const auto lines = splitLines(result.text);
  for (const char* kept : {"port 1194", "proto udp", "dev tun", "keepalive 10 120"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end()) << kept;
  }
}

struct CorpusEntry {
  std::string name;
  std::string text;
};

std::vector<CorpusEntry> corpus() {
  std::vector<CorpusEntry> entries = {
      {"no cipher and no certificate type", "client\nremote a.test 1194"},
      {"certificate type last", "client\nremote-cert-tls server"},
      {"certificate type before data-cipher lines", "remote-cert-tls server\ndata-ciphers X"},
      {"certificate type after data-cipher lines", "data-ciphers X\nremote-cert-tls server"},
      {"data-cipher lines around two certificate types",
       "data-ciphers-fallback X\nremote-cert-tls client\ndata-ciphers X\nremote-cert-tls server"},
      {"something after the certificate type", "data-ciphers X\nremote-cert-tls server\n# end"},
      {"certificate type dropped behind data-cipher lines",
       "data-ciphers X\nplugin /x.so\nremote-cert-tls server\n"},
      {"certificate type in a block after data-cipher lines",
       "<ca>\ndata-ciphers X\nremote-cert-tls server\n</ca>"},
      {"certificate type in a connection after data-cipher lines",
       "<connection>\nremote a.test\ndata-ciphers X\nremote-cert-tls server\n</connection>"},
      {"appended lines already there, CR LF",
       "client\r\ncipher AES-128-CBC\r\ndata-ciphers AES-128-CBC\r\n"
       "data-ciphers-fallback AES-128-CBC\r\nremote-cert-tls server\r\n"},
      {"key file with a direction", "tls-auth ta.key 1\n<tls-auth>\nx\n</tls-auth>"},
      {"empty", ""},
      {"one blank line", "\n"},
  };
  for (const auto& dir : {kFixtures, kSamples}) {
    if (!std::filesystem::is_directory(dir)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) entries.push_back({file.string(), readFile(file)});
  }
  return entries;
}

TEST(NormalizeCorpus, ASecondPassChangesNothing) {
  int fixtures = 0;
  int normalized = 0;
  for (const auto& entry : corpus()) {
    if (entry.name.starts_with(kFixtures.string())) ++fixtures;
    NormalizedOvpn first;
    try {
      first = normalizeOvpnText(entry.text);
    } catch (const OvpnConfigRejected& e) {
      // Only the shell scripts among the samples may be refused.
      EXPECT_TRUE(entry.name.ends_with(".sh")) << entry.name << ": " << e.what();
      continue;
    }
    ++normalized;
    const NormalizedOvpn second = normalizeOvpnText(first.text);
    EXPECT_EQ(second.text, first.text) << entry.name;
    EXPECT_TRUE(second.warnings.empty())
        << entry.name << ": " << testing::PrintToString(second.warnings);
  }
  EXPECT_GE(fixtures, 7);
  EXPECT_GE(normalized, 13 + fixtures);
}

}  // namespace
}  // namespace velmora
