// The normaliser over small configurations in the forms that providers, universities and
// installers publish, each of which OpenVPN 2.6 loads as it stands: what the normalised copy
// keeps and drops, that the installed OpenVPN reads the same remotes, keys and CA from it as from
// the original, and which CA paths a configuration may name.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/ovpn_text/ovpn_safety.h"
#include "tests/support/file_text.h"

namespace velmora {
namespace {

const std::filesystem::path kFixtures = VELMORA_OVPN_FIXTURES;

// Returns the normalised copy, or records a test failure and returns nullopt so the calling loop
// moves on to the next case instead of stopping. A refusal counts as a failure because every input
// given here is meant to be accepted.
std::optional<NormalizedOvpn> normalizedOrFail(const std::string& input, const std::string& what) {
  try {
    return normalizeOvpnText(input);
  } catch (const OvpnConfigRejected& e) {
    ADD_FAILURE() << what << ": refused: " << e.what();
    return std::nullopt;
  }
}

// One fixture file and what the checks expect of it. The loops read an empty list as "nothing to
// check" and an empty warnedFor as "no warning at all".
struct FixtureCase {
  std::string file;
  std::vector<std::string> present;    // output lines, in this order (others may lie between)
  // Each entry is matched as a prefix: "VPN WARNING: " + entry + " removed", compared index by
  // index.
  std::vector<std::string> warnedFor;  // "<what> 'name' on line N", one per warning, in order
  // Checked against the text and every warning, so that, for example, a dropped key file's name
  // cannot leak through a warning.
  std::vector<std::string> absent;     // pieces that neither the output nor a warning may hold
  std::vector<std::string> shown;      // settings OpenVPN shows for the normalised copy
  // Passed to openVpnParsedOptions; only the static-secret fixture, which has no pull, sets it
  // false.
  bool pull = true;                    // a pull client, which the app gives credentials to
};

// Built once and shared by both fixture tests, so they run over the same list.
const std::vector<FixtureCase>& fixtureCases() {
  static const std::vector<FixtureCase> cases = {
      {"tls_auth_file_then_inline.ovpn",
       {"remote de-fra-03.vpn.example.net 1195", "cipher AES-256-CBC", "key-direction 1",
        "auth-user-pass", "<tls-auth>", "</tls-auth>"},
       {"directive 'tls-auth' on line 17"},
       {"ta.key"},
       {"tls_auth_file = '[INLINE]'", "key_direction = 1", "remote_port = '1195'"}},
      {"secret_file_then_inline.ovpn",
       {"ifconfig 10.4.0.2 10.4.0.1", "key-direction 1", "cipher AES-256-CBC", "<secret>",
        "</secret>"},
       {"directive 'secret' on line 9"},
       {"static.key"},
       {"shared_secret_file = '[INLINE]'", "key_direction = 1"},
       false},
      {"connection_profiles.ovpn",
       {"<connection>", "remote vpn.uni-example.edu 1194 udp", "connect-timeout 10",
        "</connection>", "<connection>", "remote vpn.uni-example.edu 443 tcp-client",
        "</connection>", "remote-cert-tls server", "<ca>"},
       {"directive 'http-proxy' on line 13"},
       {"proxy.uni-example.edu"},
       {"Connection profiles [1]:", "proto = tcp-client", "remote_port = '443'"}},
      {"inline_auth_user_pass.ovpn",
       {"remote 203.0.113.40 443", "nobind", "auth-nocache", "<ca>", "</ca>"},
       {"inline block 'auth-user-pass' on line 8"},
       {"\nstudent42\n", "correct-horse-battery", "auth-user-pass>"},
       {"remote = '203.0.113.40'", "ca_file = '[INLINE]'"}},
      {"system_ca_file.ovpn",
       {"ca /etc/ssl/certs/ca-certificates.crt", "verify-x509-name nl-ams.vpn.example.com name"},
       {},
       {},
       {"ca_file = '/etc/ssl/certs/ca-certificates.crt'"}},
      {"system_ca_folder.ovpn",
       {"capath /etc/ssl/certs/", "remote-cert-tls server", "auth-user-pass"},
       {},
       {},
       {"ca_path = '/etc/ssl/certs/'"}},
      {"ns_cert_type.ovpn",
       {"ns-cert-type server", "comp-lzo", "<ca>"},
       {},
       {},
       {"ns_cert_type = 1"}},
  };
  return cases;
}

TEST(NormalizeFixtures, KeepWhatOpenVpnNeedsAndDropTheRest) {
  for (const auto& c : fixtureCases()) {
    const std::string input = test::readFile(kFixtures / c.file);
    ASSERT_FALSE(input.empty()) << c.file;
    const auto result = normalizedOrFail(input, c.file);
    if (!result) continue;
    const auto lines = splitLines(result->text);
    // The search for each present line starts just after the previous match. For the tls-auth
    // fixture, "<tls-auth>" must follow "auth-user-pass" and "</tls-auth>" must follow that. A
    // missing line leaves `from` where it was, so each missing line gives one failure and does not
    // hide the rest.
    auto from = lines.begin();
    for (const auto& line : c.present) {
      const auto at = std::find(from, lines.end(), line);
      EXPECT_NE(at, lines.end()) << c.file << ": no " << line << " after the lines before it\n"
                                 << result->text;
      if (at != lines.end()) from = at + 1;
    }
    // The count is compared first; the loop below only checks the warnings that exist on both
    // sides.
    EXPECT_EQ(result->warnings.size(), c.warnedFor.size())
        << c.file << ": " << testing::PrintToString(result->warnings);
    // The min bound keeps the index inside both vectors when the counts differ, a mismatch already
    // reported above.
    for (size_t i = 0; i < std::min(c.warnedFor.size(), result->warnings.size()); ++i) {
      EXPECT_TRUE(result->warnings[i].starts_with("VPN WARNING: " + c.warnedFor[i] + " removed"))
          << c.file << ": " << result->warnings[i];
    }
    // Each absent piece is searched as a substring. "\nstudent42\n" therefore matches only a whole
    // line holding that user name.
    for (const auto& piece : c.absent) {
      EXPECT_EQ(result->text.find(piece), std::string::npos) << c.file << ": keeps " << piece;
      for (const auto& warning : result->warnings) {
        EXPECT_EQ(warning.find(piece), std::string::npos) << c.file << ": " << warning;
      }
    }
    // Every normalised copy must also pass the shared check from ovpn_safety.
    test::expectNothingDangerous(result->text, c.file);
  }
}

// OpenVPN parses both copies and shows its settings; the ones that decide where it connects and
// how it checks the server must not differ.
TEST(NormalizeFixtures, OpenVpnReadsTheSameRemotesKeysAndCa) {
  for (const auto& c : fixtureCases()) {
    const std::string input = test::readFile(kFixtures / c.file);
    const auto result = normalizedOrFail(input, c.file);
    if (!result) continue;
    std::string saidOriginal;
    std::string saidNormalized;
    // An empty option list means OpenVPN did not parse the text. What it printed is kept in the
    // said* strings for the failure message.
    const auto original = test::openVpnParsedOptions(input, c.pull, &saidOriginal);
    const auto normalized = test::openVpnParsedOptions(result->text, c.pull, &saidNormalized);
    EXPECT_FALSE(original.empty()) << c.file << ": OpenVPN said\n" << saidOriginal;
    EXPECT_FALSE(normalized.empty()) << c.file << ": OpenVPN said\n" << saidNormalized;
    // With either side empty, the comparisons below would only add more failures.
    if (original.empty() || normalized.empty()) continue;
    // The whole parsed option lists must match. The shown lines then pin particular values, such
    // as inline blocks replacing file names ('[INLINE]').
    EXPECT_EQ(normalized, original) << c.file;
    for (const auto& line : c.shown) {
      EXPECT_NE(std::find(normalized.begin(), normalized.end(), line), normalized.end())
          << c.file << ": OpenVPN shows no " << line << "\n"
          << testing::PrintToString(normalized);
    }
  }
}

struct DirectionCase {
  std::string line;
  // When `kept` is empty, nothing may stand between "client" and "verb 3".
  std::string kept;  // the line in its place, empty for none
};

TEST(NormalizeFixtures, KeyDirectionOfADroppedKeyFileStays) {
  // A dropped tls-auth or secret line keeps a trailing 0 or 1 as key-direction, even when quoted,
  // commented or written with "--". No direction, an out-of-range 2, an extra argument or
  // tls-crypt keep nothing.
  const std::vector<DirectionCase> cases = {
      {"tls-auth ta.key 1", "key-direction 1"},
      {"  secret \"static key.txt\" 0 # from the wiki", "key-direction 0"},
      {"--tls-auth ta.key 0", "key-direction 0"},
      {"tls-auth ta.key", ""},
      {"tls-auth ta.key 2", ""},
      {"tls-auth ta.key 1 extra", ""},
      {"tls-crypt tc.key 1", ""},
  };
  for (const auto& c : cases) {
    const auto result = normalizedOrFail("client\n" + c.line + "\nverb 3\n", c.line);
    if (!result) continue;
    std::vector<std::string> expected = {"client"};
    if (!c.kept.empty()) expected.push_back(c.kept);
    expected.push_back("verb 3");
    const auto lines = splitLines(result->text);
    // Only the first expected.size() lines are compared; anything after "verb 3" is not checked.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected)
        << c.line;
    // Each case gives exactly one warning. It never names the .key file, and it mentions
    // key-direction exactly when a line was kept.
    EXPECT_EQ(result->warnings.size(), 1u) << c.line;
    if (result->warnings.size() != 1) continue;
    EXPECT_EQ(result->warnings[0].find(".key"), std::string::npos) << result->warnings[0];
    EXPECT_EQ(result->warnings[0].find("key-direction") != std::string::npos, !c.kept.empty())
        << result->warnings[0];
  }
}

// Lines inside <connection> blocks pass the same rules as any other, and the blocks must be
// closed where OpenVPN closes them.
TEST(NormalizeFixtures, ConnectionBlocksAreFilteredLikeTheRest) {
  // An indented "up" and a "--plugin" inside the block must both be dropped, while the inline
  // <tls-auth> block stays inside <connection>.
  const std::string input =
      "client\n<connection>\nremote a.test 1194\n  up /bin/sh\ndata-ciphers BF-CBC\n"
      "<tls-auth>\nMIIB\n</tls-auth>\n--plugin /x.so\n</connection>\n";
  const auto result = normalizedOrFail(input, "connection");
  ASSERT_TRUE(result);
  const auto lines = splitLines(result->text);
  // Only these seven lines are checked, in this order. Where the data-ciphers line ends up is not
  // checked here.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"client", "<connection>", "remote a.test 1194", "<tls-auth>",
                                      "MIIB", "</tls-auth>", "</connection>"}));
  ASSERT_EQ(result->warnings.size(), 2u) << testing::PrintToString(result->warnings);
  EXPECT_TRUE(result->warnings[0].starts_with("VPN WARNING: directive 'up' on line 4 removed"));
  EXPECT_TRUE(result->warnings[1].starts_with("VPN WARNING: directive 'plugin' on line 9 removed"));
  test::expectNothingDangerous(result->text, "connection");
}

struct CaCase {
  std::string line;
  bool kept;
};

// The installed system's own store: ca-certificates.crt is a root-owned file there, and the
// per-certificate files are root's links to root's files elsewhere.
TEST(NormalizeFixtures, CaPathsNameOnlyRootsCertificateStore) {
  const std::filesystem::path store = "/etc/ssl/certs";
  // The cases depend on the real store, so the test is skipped where the bundle file is absent.
  if (!std::filesystem::is_regular_file(store / "ca-certificates.crt")) {
    GTEST_SKIP() << store << "/ca-certificates.crt is missing (the ca-certificates package)";
  }
  std::string link;
  // The first .pem symlink found in the store becomes one more case that must be kept. Directory
  // order is unspecified, so which link is chosen may vary.
  for (const auto& entry : std::filesystem::directory_iterator(store)) {
    if (entry.is_symlink() && entry.path().extension() == ".pem") {
      link = entry.path();
      break;
    }
  }
  // Only plain spellings are kept: a quoted path with a comment, and capath with or without a
  // trailing slash. Refused: "." or ".." segments even when they resolve inside the store, doubled
  // or trailing slashes on a file, a sibling folder sharing the prefix, a relative path, files
  // outside the store or missing from it, ca naming a folder, capath naming a file or a parent, an
  // extra argument, and no argument.
  std::vector<CaCase> cases = {
      {"ca /etc/ssl/certs/ca-certificates.crt", true},
      {"ca \"/etc/ssl/certs/ca-certificates.crt\" # public CA", true},
      {"capath /etc/ssl/certs", true},
      {"capath /etc/ssl/certs/", true},
      {"ca /etc/ssl/certs/../../shadow", false},
      {"ca /etc/ssl/certs/../certs/ca-certificates.crt", false},
      {"ca /etc/ssl/certs/./ca-certificates.crt", false},
      {"ca /etc/ssl/certs//ca-certificates.crt", false},
      {"ca /etc/ssl/certs/ca-certificates.crt/", false},
      {"ca /etc/ssl/certsx/ca.pem", false},
      {"ca etc/ssl/certs/ca-certificates.crt", false},
      {"ca /etc/ssl/private/ssl-cert-snakeoil.key", false},
      {"ca /etc/shadow", false},
      {"ca /etc/ssl/certs/velmora-no-such.pem", false},
      {"ca /etc/ssl/certs", false},
      {"capath /etc/ssl/certs/ca-certificates.crt", false},
      {"capath /etc/ssl", false},
      {"ca /etc/ssl/certs/ca-certificates.crt extra", false},
      {"ca", false},
      {"capath", false},
  };
  if (!link.empty()) cases.push_back({"ca " + link, true});
  for (const auto& c : cases) {
    const auto result = normalizedOrFail("client\n" + c.line + "\n", c.line);
    if (!result) continue;
    const auto lines = splitLines(result->text);
    ASSERT_GE(lines.size(), 2u);
    // Kept means the second output line equals the input line verbatim. Refused means the line is
    // gone and exactly one warning takes its place.
    EXPECT_EQ(lines[1] == c.line, c.kept) << c.line << "\n" << result->text;
    EXPECT_EQ(result->warnings.size(), c.kept ? 0u : 1u)
        << c.line << ": " << testing::PrintToString(result->warnings);
    // Every warning names the store, but none may repeat the refused path's "shadow".
    for (const auto& warning : result->warnings) {
      EXPECT_NE(warning.find("/etc/ssl/certs"), std::string::npos) << warning;
      EXPECT_EQ(warning.find("shadow"), std::string::npos) << warning;
    }
  }
}

// Files in the store that someone other than root could change.  They are made in a private
// folder inside the real store, because the rule is about that very folder; it goes again when
// the test ends.  Making files of other owners needs root.
class UntrustedCaFiles : public testing::Test {
 protected:
  void SetUp() override {
    // chown to another owner needs root. The private folder is made inside the real store itself
    // with mode 0755.
    if (geteuid() != 0) GTEST_SKIP() << "making files of other owners needs root";
    char tmpl[] = "/etc/ssl/certs/.velmora-test-XXXXXX";
    if (g_mkdtemp_full(tmpl, 0755) == nullptr) GTEST_SKIP() << "cannot write to /etc/ssl/certs";
    dir_ = tmpl;
    // Named after the private folder's random suffix, so a run's outside file matches its own
    // folder.
    outside_ = std::filesystem::path(g_get_tmp_dir()) / (dir_.filename().string() + ".pem");
  }
  void TearDown() override {
    // Both paths are checked because SetUp may skip before setting them.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    if (!outside_.empty()) std::filesystem::remove(outside_);
  }

  // Writes only a PEM header line, so only owner, group 0 and mode decide each case, never the
  // content.
  std::string file(const std::string& name, uid_t owner, mode_t mode) {
    const std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  std::filesystem::path dir_;
  std::filesystem::path outside_;
};

// Each refused case differs from "good" in a single respect: a non-root owner, a world-writable
// mode, a non-root or world-writable parent folder, or a root-owned link to a file under the temp
// folder. capath of the private folder itself is kept.
TEST_F(UntrustedCaFiles, AreDropped) {
  const std::string good = file("good.pem", 0, 0644);
  const std::string nobody = file("nobody.pem", 65534, 0644);
  const std::string writable = file("writable.pem", 0, 0666);
  const std::string inForeignFolder = file("sub/ca.pem", 0, 0644);
  ASSERT_EQ(chown((dir_ / "sub").c_str(), 65534, 0), 0);
  const std::string openFolder = file("open/ca.pem", 0, 0644);
  ASSERT_EQ(chmod((dir_ / "open").c_str(), 0777), 0);
  // A link of root's to a file in /tmp, a folder everybody may write to.
  std::ofstream(outside_) << "-----BEGIN CERTIFICATE-----\n";
  std::filesystem::create_symlink(outside_, dir_ / "link.pem");

  const std::vector<CaCase> cases = {
      {"ca " + good, true},
      {"capath " + dir_.string(), true},
      {"ca " + nobody, false},
      {"ca " + writable, false},
      {"ca " + inForeignFolder, false},
      {"capath " + (dir_ / "sub").string(), false},
      {"ca " + openFolder, false},
      {"capath " + (dir_ / "open").string(), false},
      {"ca " + (dir_ / "link.pem").string(), false},
  };
  for (const auto& c : cases) {
    const auto result = normalizedOrFail("client\n" + c.line + "\n", c.line);
    if (!result) continue;
    // Every output still starts with "client", so index 1 is the line under test.
    EXPECT_EQ(splitLines(result->text)[1] == c.line, c.kept) << c.line << "\n" << result->text;
    EXPECT_EQ(result->warnings.size(), c.kept ? 0u : 1u) << c.line;
  }
}

}  // namespace
}  // namespace velmora
