// Version lines of OpenVPN's "--version" output: finding the line, its short version and whether
// it supports the data-cipher options.
#include "appcore/util/vpn/open_vpn_version.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "appcore/util/string_utils.h"

namespace velmora {
namespace {

struct VersionCase {
  std::string line;
  std::optional<std::string> shortVersion;
  bool supported;
};

// Both functions read the same line, so the table shows where they part. Support, as the rows set
// it, needs major.minor of at least 2.5: "2.4.12" and "2.0" give false, while "2.5" and "3.0" give
// true. A short version can come back even when support is false: "OpenVPN  2.6.9", with two
// spaces, yields "2.6.9" but no support.
TEST(OpenVpnVersion, ShortVersionAndDataCipherSupport) {
  // In "OpenVPN X OpenVPN 2.6" the short version is the word after the first "OpenVPN ", while
  // support comes from the first "OpenVPN" followed by a number, so the two disagree. The last row
  // is built with an explicit length of 15 so that the embedded NUL stays in the string; "2.6" is
  // the expected short version there.
  const std::vector<VersionCase> cases = {
      {"OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] "
       "[MH/PKTINFO] [AEAD] [DCO]",
       "2.6.14", true},
      {"OpenVPN 2.6.9 x86_64-pc-linux-gnu", "2.6.9", true},
      {"OpenVPN 2.4.12", "2.4.12", false},
      {"OpenVPN 2.4.12 x86_64-pc-linux-gnu [SSL (OpenSSL)]", "2.4.12", false},
      {"OpenVPN 2.5.0", "2.5.0", true},
      {"OpenVPN 2.5", "2.5", true},
      {"OpenVPN 3.0", "3.0", true},
      {"OpenVPN 2.10.1", "2.10.1", true},  // minor compared as a number, not as text
      {"OpenVPN 10.0.0", "10.0.0", true},
      {"OpenVPN 1.9.9", "1.9.9", false},
      {"OpenVPN 2.0", "2.0", false},
      {"OpenVPN 02.05", "02.05", true},
      {"OpenVPN 2.6_git x86_64", "2.6_git", true},
      {"OpenVPN 2.7_beta1", "2.7_beta1", true},
      {"OpenVPN 2.6-rc2", "2.6-rc2", true},
      // More than 64 bits: still compared by value.
      {"OpenVPN 99999999999999999999999.0", "99999999999999999999999.0", true},
      {"OpenVPN 2.99999999999999999999999", "2.99999999999999999999999", true},
      // White space other than exactly one space: a short version, but no support.
      {"OpenVPN  2.6.9", "2.6.9", false},
      {"OpenVPN\t2.6.9", "2.6.9", false},
      {"OpenVPN 2", "2", false},
      {"OpenVPN 2.", "2.", false},
      {"OpenVPN .5", ".5", false},
      {"OpenVPN v2.6", "v2.6", false},
      // Only the first "OpenVPN <major>.<minor>" counts, wherever it is.
      {"built by OpenVPN 2.6.1", "2.6.1", true},
      {"OpenVPN X OpenVPN 2.6", "X", true},
      {"OpenVPN 2.4.0 (was OpenVPN 2.6)", "2.4.0", false},
      {"OpenVPN", std::nullopt, false},
      {"OpenVPN ", std::nullopt, false},
      {"OpenVPN ***", std::nullopt, false},
      {"openvpn 2.6.9", std::nullopt, false},
      {"OPENVPN 2.6.9", std::nullopt, false},
      {"2.10.1", std::nullopt, false},
      {"", std::nullopt, false},
      {"garbage \xff\xfe OpenVPN\xa0"
       "2.6",
       std::nullopt, false},
      {std::string("OpenVPN 2.6\0.1", 15), "2.6", true},
  };
  // EXPECT is used rather than ASSERT so that every failing row is reported, not only the first.
  // Each report prints the line with PrintToString, so tabs, high bytes and the NUL stay visible.
  for (const auto& c : cases) {
    EXPECT_EQ(getShortOpenVpnVersion(c.line), c.shortVersion)
        << "line: " << testing::PrintToString(c.line);
    EXPECT_EQ(supportsDataCiphersByVersion(c.line), c.supported)
        << "line: " << testing::PrintToString(c.line);
  }
}

struct OutputCase {
  std::string output;
  std::optional<std::string> versionLine;
};

TEST(OpenVpnVersion, FindsTheFirstLineThatNamesOpenVpn) {
  const std::vector<OutputCase> cases = {
      {"OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL]\nlibrary versions: OpenSSL 3.0\n\n",
       "OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL]"},
      {"warning: something\n  OpenVPN 2.5.1 arm  \nOpenVPN 2.6.0\n", "  OpenVPN 2.5.1 arm  "},
      {"\nOpenVPN 2.4.12\r\nmore", "OpenVPN 2.4.12"},
      {"line\rOpenVPN 3.0\r", "OpenVPN 3.0"},
      {"\nerror: OpenVPN not here? it is\n", "error: OpenVPN not here? it is"},
      {"openvpn 2.6\n", std::nullopt},
      {"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findOpenVpnVersionLine(c.output), c.versionLine)
        << "output: " << testing::PrintToString(c.output);
  }
}

// The installed OpenVPN's real output, read the way the controller reads it.
TEST(OpenVpnVersion, ReadsTheInstalledOpenVpn) {
  FILE* pipe = popen("openvpn --version 2>&1 || /usr/sbin/openvpn --version 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  const auto line = findOpenVpnVersionLine(output + "\n");
  ASSERT_TRUE(line.has_value()) << "no OpenVPN found (scripts/install-deps installs it): "
                                << output;
  const auto version = getShortOpenVpnVersion(*line);
  ASSERT_TRUE(version.has_value()) << *line;
  EXPECT_TRUE(version->starts_with("2.")) << *version;
  // Debian 12 ships 2.6, which supports data-ciphers.
  EXPECT_TRUE(supportsDataCiphersByVersion(*line)) << *line;
}

}  // namespace
}  // namespace velmora
