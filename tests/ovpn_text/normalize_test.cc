// The configuration normaliser: the cipher rules, the safe form (what is kept, dropped with a
// warning, or refused) and adversarial inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/ovpn_text/ovpn_safety.h"

namespace velmora {
namespace {

const std::string kCipher = "cipher AES-128-CBC";
const std::string kDataCiphers =
    "data-ciphers AES-128-CBC:AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305";
const std::string kFallback = "data-ciphers-fallback AES-128-CBC";
const std::string kCertType = "remote-cert-tls server";

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Normalising the output again changes nothing and warns of nothing, and the dangerous names
// are all gone.
void expectStable(const NormalizedOvpn& result, const std::string& what) {
  const NormalizedOvpn again = normalizeOvpnText(result.text);
  EXPECT_EQ(again.text, result.text) << what;
  EXPECT_TRUE(again.warnings.empty()) << what << ": " << testing::PrintToString(again.warnings);
  test::expectNothingDangerous(result.text, what);
}

struct CipherCase {
  std::string name;
  std::string input;
  std::vector<std::string> output;
};

TEST(NormalizeOvpnText, CipherRules) {
  const std::vector<CipherCase> cases = {
      {"no cipher line gets all four lines",
       "client\nremote 10.0.0.1 1194\n",
       {"client", "remote 10.0.0.1 1194", kCipher, kDataCiphers, kFallback, kCertType}},
      {"empty input", "", {kCipher, kDataCiphers, kFallback, kCertType}},
      {"cipher and certificate type kept in place",
       "client\ncipher AES-256-CBC\nremote-cert-tls server\nverb 3\n",
       {"client", "cipher AES-256-CBC", "remote-cert-tls server", "verb 3", kDataCiphers,
        kFallback}},
      {"data-cipher lines removed, also indented",
       "client\ndata-ciphers AES-256-GCM\n  data-ciphers-fallback BF-CBC\n\tdata-ciphers x\n"
       "verb 3",
       {"client", "verb 3", kCipher, kDataCiphers, kFallback, kCertType}},
      {"cipher with a tab is no cipher line",
       "cipher\tAES-256-CBC\n",
       {"cipher\tAES-256-CBC", kCipher, kDataCiphers, kFallback, kCertType}},
      {"indented cipher counts",
       "  cipher AES-256-GCM  \n",
       {"  cipher AES-256-GCM  ", kDataCiphers, kFallback, kCertType}},
      {"any remote-cert-tls line counts",
       "remote-cert-tls client\n",
       {"remote-cert-tls client", kCipher, kDataCiphers, kFallback}},
      {"commented lines count for nothing",
       "# cipher AES-256-CBC\n;remote-cert-tls server\n",
       {"# cipher AES-256-CBC", ";remote-cert-tls server", kCipher, kDataCiphers, kFallback,
        kCertType}},
      {"rules apply inside inline blocks",
       "<ca>\ncipher AES-256-CBC\ndata-ciphers-fallback x\nremote-cert-tls server\n</ca>\n",
       {"<ca>", "cipher AES-256-CBC", "remote-cert-tls server", "</ca>", kDataCiphers, kFallback}},
      {"CR LF and CR line ends, no extra line for the final end",
       "client\r\nverb 3\rnobind\r\n",
       {"client", "verb 3", "nobind", kCipher, kDataCiphers, kFallback, kCertType}},
      {"blank lines and white space kept",
       "client\n\n   \n\tverb 3  \n\n",
       {"client", "", "   ", "\tverb 3  ", "", kCipher, kDataCiphers, kFallback, kCertType}},
      {"byte order mark removed",
       "\xEF\xBB\xBF"
       "cipher AES-256-GCM\n",
       {"cipher AES-256-GCM", kDataCiphers, kFallback, kCertType}},
      {"a static key without TLS gets no certificate type, which OpenVPN would refuse",
       "dev tun\nkey-direction 1\n<secret>\nK\n</secret>\n",
       {"dev tun", "key-direction 1", "<secret>", "K", "</secret>", kCipher, kDataCiphers,
        kFallback}},
      {"a static key beside a TLS role still gets one",
       "tls-client\n<secret>\nK\n</secret>\n",
       {"tls-client", "<secret>", "K", "</secret>", kCipher, kDataCiphers, kFallback, kCertType}},
      {"UTF-8 in comments kept",
       "# сервер №1\nclient\n",
       {"# сервер №1", "client", kCipher, kDataCiphers, kFallback, kCertType}},
  };
  for (const auto& c : cases) {
    const NormalizedOvpn result = normalizeOvpnText(c.input);
    EXPECT_EQ(result.text, joined(c.output)) << c.name;
    EXPECT_TRUE(result.warnings.empty()) << c.name;
    expectStable(result, c.name);
  }
}

TEST(NormalizeOvpnText, WarningLineNamesTheDirectiveAndWhy) {
  const NormalizedOvpn result = normalizeOvpnText("client\nplugin /x.so\n");
  EXPECT_EQ(result.text, joined({"client", kCipher, kDataCiphers, kFallback, kCertType}));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0],
            "VPN WARNING: directive 'plugin' on line 2 removed from the configuration: it would "
            "run a program or load a library");
}

struct DropCase {
  std::string name;
  std::string input;
  std::vector<std::string> kept;       // output lines before the appended ones
  std::vector<std::string> warnedFor;  // "'name' on line N" per warning, in order
  std::string reason = {};             // a word every warning carries, if any
};

TEST(NormalizeOvpnText, DropsWhatIsNotAnOrdinaryClientDirective) {
  const std::vector<DropCase> cases = {
      {"script-security with an up script",
       "client\nscript-security 2\nup /bin/sh\n",
       {"client"},
       {"'script-security' on line 2", "'up' on line 3"},
       "program"},
      {"programs and libraries",
       "down /x\nroute-up /x\nroute-pre-down /x\nipchange /x\ntls-verify /x\n"
       "learn-address /x\nauth-user-pass-verify /x via-file\nclient-connect /x\n"
       "client-disconnect /x\nplugin /x.so\nsetenv opt block-outside-dns\nsetenv-safe A b\n"
       "engine dynamic\nproviders legacy default\niproute /x\n",
       {},
       {"'down' on line 1", "'route-up' on line 2", "'route-pre-down' on line 3",
        "'ipchange' on line 4", "'tls-verify' on line 5", "'learn-address' on line 6",
        "'auth-user-pass-verify' on line 7", "'client-connect' on line 8",
        "'client-disconnect' on line 9", "'plugin' on line 10", "'setenv' on line 11",
        "'setenv-safe' on line 12", "'engine' on line 13", "'providers' on line 14",
        "'iproute' on line 15"},
       "program"},
      {"files and folders",
       "config /etc/x\ncd /\nlog /tmp/x\nlog-append /tmp/x\nstatus /tmp/x\nwritepid /tmp/x\n"
       "tmp-dir /tmp\naskpass /etc/shadow\nauth-user-pass /etc/shadow\nca /etc/shadow\n"
       "cert c.crt\nkey c.key\ntls-auth ta.key 1\ntls-crypt tc.key\nsecret s.key\n"
       "pkcs12 p.p12\nextra-certs e.pem\ncrl-verify crl.pem\ndh dh.pem\ndev-node /dev/x\n",
       {"key-direction 1"},
       {"'config' on line 1",     "'cd' on line 2",           "'log' on line 3",
        "'log-append' on line 4", "'status' on line 5",       "'writepid' on line 6",
        "'tmp-dir' on line 7",    "'askpass' on line 8",      "'auth-user-pass' on line 9",
        "'ca' on line 10",        "'cert' on line 11",        "'key' on line 12",
        "'tls-auth' on line 13",  "'tls-crypt' on line 14",   "'secret' on line 15",
        "'pkcs12' on line 16",    "'extra-certs' on line 17", "'crl-verify' on line 18",
        "'dh' on line 19",        "'dev-node' on line 20"},
       "file"},
      {"control channels and identity",
       "management 127.0.0.1 7505\nmanagement-hold\nmanagement-client-user root\n"
       "user nobody\ngroup nogroup\nchroot /var/empty\ndaemon\n",
       {},
       {"'management' on line 1", "'management-hold' on line 2",
        "'management-client-user' on line 3", "'user' on line 4", "'group' on line 5",
        "'chroot' on line 6", "'daemon' on line 7"},
       "identity"},
      {"hidden by white space",
       "   plugin /x.so\n\tup /bin/sh\n \t script-security 3\n",
       {},
       {"'plugin' on line 1", "'up' on line 2", "'script-security' on line 3"}},
      {"written with a leading double dash",
       "--plugin /x.so\n  --up /bin/sh\n",
       {},
       {"'plugin' on line 1", "'up' on line 2"}},
      {"quoted names",
       "\"plugin\" /x.so\n'up' /bin/sh\n\"--route-up\" x\n",
       {},
       {"'plugin' on line 1", "'up' on line 2", "'route-up' on line 3"}},
      {"escaped space makes one unknown name",
       "plugin\\ /x.so\nup\\ /bin/sh x\n",
       {},
       {"(not shown) on line 1", "(not shown) on line 2"}},
      {"other letter case is another (unknown) name",
       "PLUGIN /x.so\nUp /bin/sh\nClient\nCIPHER AES-256-CBC\n",
       {},
       {"'PLUGIN' on line 1", "'Up' on line 2", "'Client' on line 3", "'CIPHER' on line 4"},
       "ordinary"},
      {"CR LF line ends",
       "client\r\nplugin /x.so\r\nverb 3\r\n",
       {"client", "verb 3"},
       {"'plugin' on line 2"}},
      {"CR line ends", "client\rup /bin/sh\rverb 3\r", {"client", "verb 3"}, {"'up' on line 2"}},
      {"auth-user-pass only without a file",
       "auth-user-pass\nauth-user-pass /etc/shadow\nauth-user-pass \"\"\n"
       "auth-user-pass # /etc/shadow\nauth-user-pass\\\n",
       {"auth-user-pass", "auth-user-pass # /etc/shadow"},
       {"'auth-user-pass' on line 2", "'auth-user-pass' on line 3", "(not shown) on line 5"}},
      {"key material only inline",
       "ca\nca /etc/shadow\n<ca>\nMIIB\n</ca>\n",
       {"<ca>", "MIIB", "</ca>"},
       {"'ca' on line 1", "'ca' on line 2"},
       "inline"},
      {"proxies and Windows-only options",
       "http-proxy 10.0.0.1 8080 /etc/shadow\nsocks-proxy 10.0.0.1 1080 /etc/shadow\n"
       "block-outside-dns\nregister-dns\n",
       {},
       {"'http-proxy' on line 1", "'socks-proxy' on line 2", "'block-outside-dns' on line 3",
        "'register-dns' on line 4"}},
      {"data-cipher options in other spellings",
       "--data-ciphers X\n\"data-ciphers\" X\n"
       "ncp-ciphers X\n",
       {},
       {"'data-ciphers' on line 1", "'data-ciphers' on line 2", "'ncp-ciphers' on line 3"},
       "data-cipher"},
      {"server directives",
       "server 10.8.0.0 255.255.255.0\nifconfig-pool-persist ipp.txt\n"
       "tls-server\nmode server\n",
       {},
       {"'server' on line 1", "'ifconfig-pool-persist' on line 2", "'tls-server' on line 3",
        "'mode' on line 4"}},
      {"a stray piece of key outside a block is not shown",
       "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQDdrrIKQObP4cGiodKDLDGY4huyhUBnAPqrv8\n"
       "-----BEGIN PRIVATE KEY-----\n",
       {},
       {"(not shown) on line 1", "'---BEGIN' on line 2"}},
      {"trailing comment and arguments of an allowed line",
       "remote \"vpn one.test\" 1194 udp # primary\ndhcp-option DNS 10.8.0.1\n"
       "route 10.0.0.0 255.0.0.0 ; lan\n",
       {"remote \"vpn one.test\" 1194 udp # primary", "dhcp-option DNS 10.8.0.1",
        "route 10.0.0.0 255.0.0.0 ; lan"},
       {}},
  };
  for (const auto& c : cases) {
    const NormalizedOvpn result = normalizeOvpnText(c.input);
    std::vector<std::string> expected = c.kept;
    expected.insert(expected.end(), {kCipher, kDataCiphers, kFallback, kCertType});
    EXPECT_EQ(result.text, joined(expected)) << c.name;
    ASSERT_EQ(result.warnings.size(), c.warnedFor.size())
        << c.name << ": " << testing::PrintToString(result.warnings);
    for (size_t i = 0; i < c.warnedFor.size(); ++i) {
      const std::string& warning = result.warnings[i];
      EXPECT_TRUE(warning.starts_with("VPN WARNING: directive " + c.warnedFor[i] + " removed"))
          << c.name << ": " << warning;
      EXPECT_NE(warning.find(c.reason), std::string::npos) << c.name << ": " << warning;
      // Arguments (paths, hosts, key pieces) never reach the log.
      EXPECT_EQ(warning.find("/etc/shadow"), std::string::npos) << warning;
      EXPECT_EQ(warning.find("MIIE"), std::string::npos) << warning;
    }
    expectStable(result, c.name);
  }
}

struct RefusalCase {
  std::string name;
  std::string input;
  size_t line;
  std::string reason;  // a piece of the message
};

std::string repeated(char c, size_t n) {
  return std::string(n, c);
}

TEST(NormalizeOvpnText, RefusesWhatCannotBeMadeSafe) {
  const std::vector<RefusalCase> cases = {
      {"text after a closing tag", "client\n<ca>\nMIIB\n</ca> plugin /x.so\n", 4,
       "must stand alone"},
      {"closing tag glued to text", "<ca>\nMIIB\n</ca>plugin\n", 3, "must stand alone"},
      {"block never closed", "client\n<ca>\nMIIB\n", 2, "never closed"},
      {"closing tag without a block", "client\n</ca>\n", 2, "without an open"},
      {"nested block", "<ca>\n<key>\nMIIB\n</key>\n</ca>\n", 2, "do not nest"},
      {"mismatched closing tag", "<ca>\nMIIB\n</key>\n", 3, "do not nest"},
      {"unknown block", "<plugin>\n/x.so\n</plugin>\n", 1, "'plugin' is not allowed"},
      {"connection block never closed", "client\n<connection>\nremote x\n", 2, "never closed"},
      {"connection block inside another", "<connection>\n<connection>\n</connection>\n", 2,
       "inside another"},
      {"connection closed inside a key block", "<connection>\n<ca>\nMIIB\n</connection>\n</ca>\n",
       4, "do not nest"},
      {"closing connection tag alone", "client\n</connection>\n", 2, "without an open"},
      {"connection closing tag with text", "<connection>\nremote x\n</connection> up /x.so\n", 3,
       "malformed"},
      {"auth-user-pass block never closed", "<auth-user-pass>\nu\np\n", 1, "never closed"},
      {"tag inside an auth-user-pass block", "<auth-user-pass>\nu\n<ca>\n</auth-user-pass>\n", 3,
       "do not nest"},
      {"tag with a parameter", "<ca> x\nMIIB\n</ca>\n", 1, "malformed"},
      {"tag with a comment", "<ca> # x\nMIIB\n</ca>\n", 1, "malformed"},
      {"quoted tag", "\"<ca>\"\nMIIB\n</ca>\n", 1, "malformed"},
      {"tag behind a double dash", "--<ca>\nMIIB\n</ca>\n", 1, "malformed"},
      {"empty tag", "<>\n", 1, "malformed"},
      {"unclosed quote", "client\nremote \"a.test 1194\n", 2, "no closing quotation"},
      {"unclosed single quote", "dev 'tun\n", 1, "no closing single quotation"},
      {"bad backslash", "plu\\gin /x.so\n", 1, "bad backslash"},
      {"NUL byte", std::string("client\nplugin\0 /x.so\n", 20), 2, "0x00"},
      {"NUL inside a block", std::string("<ca>\nMI\0IB\n</ca>\n", 17), 2, "0x00"},
      {"escape character", "client\n\x1b[2Jverb 3\n", 2, "0x1B"},
      {"form feed", "client\fplugin /x.so\n", 1, "0x0C"},
      {"vertical tab", "client\n\vplugin /x.so\n", 2, "0x0B"},
      {"delete", "verb 3\x7f\n", 1, "0x7F"},
      {"invalid byte", "# \xff\n", 1, "UTF-8"},
      {"overlong encoding", "# \xc0\xaf\n", 1, "UTF-8"},
      {"surrogate", "# \xed\xa0\x80\n", 1, "UTF-8"},
      {"truncated sequence at the end", "client\n# \xe2\x82", 2, "UTF-8"},
      {"line longer than OpenVPN reads", "client\n#" + repeated('x', 254) + "\n", 2, "255 bytes"},
      {"long line inside a block", "<ca>\n" + repeated('A', 250) + "</ca>\nplugin /x.so\n</ca>\n",
       2, "255 bytes"},
      {"line numbers count CR LF and CR", "a\r\nb\rc\n\r\nplugin\\x\n", 5, "bad backslash"},
  };
  for (const auto& c : cases) {
    try {
      const NormalizedOvpn result = normalizeOvpnText(c.input);
      ADD_FAILURE() << c.name << ": accepted as " << testing::PrintToString(result.text);
    } catch (const OvpnConfigRejected& e) {
      EXPECT_EQ(e.line(), c.line) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos)
          << e.what();
      EXPECT_EQ(std::string(e.what()).find("/x.so"), std::string::npos) << e.what();
    }
  }
}

TEST(NormalizeOvpnText, AcceptsLinesUpToOpenVpnsLimitAndTagsWithWhiteSpace) {
  const std::string longest = "#" + repeated('x', kOvpnMaxLineBytes - 1);
  const std::string input = "remote a.test 1194\n" + longest + "\n  <ca>\t\n" +
                            repeated('A', kOvpnMaxLineBytes) + "\n \t</ca>  \r\n";
  const NormalizedOvpn result = normalizeOvpnText(input);
  EXPECT_EQ(result.text,
            joined({"remote a.test 1194", longest, "  <ca>\t", repeated('A', kOvpnMaxLineBytes),
                    " \t</ca>  ", kCipher, kDataCiphers, kFallback, kCertType}));
  EXPECT_TRUE(result.warnings.empty());
  expectStable(result, "longest lines");
}

// Line ends and bad bytes at every position around the eight-byte steps of the line scanner:
// lines come out exactly as splitLines cuts them, and a control byte is caught wherever it is.
TEST(NormalizeOvpnText, LineScannerAgreesWithSplitLinesAtEveryOffset) {
  const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
  for (size_t length = 0; length <= 40; ++length) {
    for (const auto& end : ends) {
      std::string input;
      std::vector<std::string> lines;
      for (size_t n = length; n < length + 3; ++n) {
        std::string line = "#" + repeated('x', n) + "\t\xc3\xa9";
        input += line + end;
        lines.push_back(line);
      }
      input += "# last, no line end";
      lines.push_back("# last, no line end");
      const NormalizedOvpn result = normalizeOvpnText(input);
      lines.insert(lines.end(), {kCipher, kDataCiphers, kFallback, kCertType});
      EXPECT_EQ(result.text, joined(lines)) << "length " << length;
      const auto split = splitLines(input);
      EXPECT_EQ(split.size() + 4, splitLines(result.text).size()) << "length " << length;
    }
    for (const char bad : {'\0', '\x01', '\x1f', '\x7f', '\x0b'}) {
      std::string input = "verb 3\n#" + repeated('y', length);
      input.push_back(bad);
      input += "z\nclient\n";
      try {
        normalizeOvpnText(input);
        ADD_FAILURE() << "accepted byte " << int(bad) << " after " << length;
      } catch (const OvpnConfigRejected& e) {
        EXPECT_EQ(e.line(), 2u) << e.what();
        EXPECT_NE(std::string(e.what()).find("control character"), std::string::npos) << e.what();
      }
    }
  }
}

struct FormCase {
  std::string line;
  bool kept;
  std::string warnedFor;  // the name in the warning, quoted; empty for no warning
  bool isCipher = false;
  bool isCertType = false;
};

// Plain directive lines are split in place and the others (quotes, escapes) by the full parser;
// every line must be judged the same whatever surrounds it: each line end, leading white space,
// the end of the input without a line end, and inside an inline block, where it is content.
TEST(NormalizeOvpnText, LinesAreJudgedAlikeInEveryForm) {
  const std::vector<FormCase> cases = {
      {"remote 10.0.0.1 1194", true, ""},
      {"remote \"a b.test\" 1194 # main", true, ""},
      {"remote x ;\\q", true, ""},
      {"auth-user-pass", true, ""},
      {"auth-user-pass /etc/shadow", false, "'auth-user-pass'"},
      {"plugin /x.so", false, "'plugin'"},
      {"--up /bin/sh", false, "'up'"},
      {"\"plugin\" /x.so", false, "'plugin'"},
      {"plugin\\ x", false, "(not shown)"},
      {"management 127.0.0.1 7505", false, "'management'"},
      {"cipher AES-256-CBC", true, "", true},
      {"cipher\tAES-256-CBC", true, ""},
      {"remote-cert-tls server", true, "", false, true},
      {"data-ciphers AES-256-GCM", false, ""},
      {"data-ciphers-fallback BF-CBC", false, ""},
      {"# cipher AES-256-CBC", true, ""},
      {"", true, ""},
  };
  struct Form {
    std::string name;
    std::string before;  // ends with a line end; the case's line is line 2
    std::string prefix;  // put in front of the case's line
    std::string after;   // starts with a line end, or is empty
    bool inBlock = false;
  };
  const std::vector<Form> forms = {
      {"LF", "client\n", "", "\nverb 3"},
      {"CR LF", "client\r\n", "", "\r\nverb 3\r\n"},
      {"CR", "client\r", "", "\rverb 3\r"},
      {"leading white space", "client\n", " \t ", "\nverb 3"},
      {"last line without a line end", "client\n", "", ""},
      {"last line with a CR", "client\n", "", "\r"},
      {"inside an inline block", "<ca>\n", "", "\n</ca>\nverb 3", true},
      {"inside an inline block, CR LF", "<ca>\r\n", "\t", "\r\n</ca>\r\nverb 3", true},
  };
  for (const auto& c : cases) {
    for (const auto& form : forms) {
      // An empty last line without a line end is no line at all.
      if (c.line.empty() && form.after.empty()) continue;
      const std::string what = testing::PrintToString(c.line) + ", " + form.name;
      const std::string line = form.prefix + c.line;
      const bool dataCiphers = c.line.starts_with("data-ciphers");
      const bool kept = form.inBlock ? !dataCiphers : c.kept;
      std::vector<std::string> expected = {form.inBlock ? "<ca>" : "client"};
      if (kept) expected.push_back(line);
      if (form.inBlock) expected.push_back("</ca>");
      if (!form.after.empty() && form.after != "\r") expected.push_back("verb 3");
      if (!(kept && c.isCipher)) expected.push_back(kCipher);
      expected.insert(expected.end(), {kDataCiphers, kFallback});
      if (!(kept && c.isCertType)) expected.push_back(kCertType);

      const NormalizedOvpn result = normalizeOvpnText(form.before + line + form.after);
      EXPECT_EQ(result.text, joined(expected)) << what;
      expectStable(result, what);
      if (form.inBlock || c.warnedFor.empty()) {
        EXPECT_TRUE(result.warnings.empty()) << what;
      } else {
        ASSERT_EQ(result.warnings.size(), 1u) << what;
        EXPECT_TRUE(result.warnings[0].starts_with("VPN WARNING: directive " + c.warnedFor +
                                                   " on line 2 removed"))
            << what << ": " << result.warnings[0];
      }
    }
  }
}

size_t lineOf(const std::string& text, size_t offset) {
  return static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
}

// The bytes are checked in one scan of the whole input, in blocks: a bad byte or a lone CR is
// found wherever it is, at the seams of the blocks and at the very end too, and a bad byte is
// reported on its own line even when earlier lines are long and non-ASCII.
TEST(NormalizeOvpnText, ByteChecksHoldOverTheWholeInput) {
  std::string clean;
  for (int i = 0; clean.size() < 20000; ++i) {
    clean +=
        i % 3 == 0 ? "# сервер " + repeated('x', static_cast<size_t>(i % 200)) + "\n" : "verb 3\n";
  }
  std::vector<size_t> offsets = {0, 1, clean.size() - 1, clean.size()};
  for (size_t seam = 4096; seam < clean.size(); seam += 4096) {
    for (size_t at = seam - 3; at <= seam + 3; ++at) offsets.push_back(at);
  }
  struct Fault {
    std::string bytes;
    std::string reason;
  };
  const std::vector<Fault> faults = {
      {"\x01", "control character 0x01"},
      {std::string(1, '\0'), "control character 0x00"},
      {"\x7f", "control character 0x7F"},
      {"\xff", "UTF-8"},
      {"\xe2\x82", "UTF-8"},
  };
  for (size_t at : offsets) {
    // Put where a line starts or inside a comment, so that the text around stays a comment.
    const size_t lineStart = clean.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t insertAt = at == 0 || lineStart == std::string::npos ? at : lineStart + 1;
    const std::string where = "at " + std::to_string(insertAt);
    for (const auto& fault : faults) {
      std::string input = clean;
      input.insert(insertAt, "#" + fault.bytes);
      try {
        normalizeOvpnText(input);
        ADD_FAILURE() << where << ": accepted " << testing::PrintToString(fault.bytes);
      } catch (const OvpnConfigRejected& e) {
        EXPECT_EQ(e.line(), lineOf(input, insertAt)) << where << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(fault.reason), std::string::npos)
            << where << ": " << e.what();
      }
    }
    // A lone CR ends a line, which then comes out as splitLines cuts it.
    std::string input = clean;
    input.insert(insertAt, "#a\r#b");
    const NormalizedOvpn result = normalizeOvpnText(input);
    const auto lines = splitLines(input);
    std::vector<std::string> expected(lines.begin(), lines.end());
    expected.insert(expected.end(), {kCipher, kDataCiphers, kFallback, kCertType});
    EXPECT_EQ(result.text, joined(expected)) << where;
    expectStable(result, where);
  }
}

// On one line a control byte is named first if it lies within the 256 bytes OpenVPN's line
// buffer holds, then the length, then a UTF-8 fault.
TEST(NormalizeOvpnText, NamesOneFaultOfALineInAFixedOrder) {
  using Bytes = std::vector<std::pair<size_t, std::string>>;
  auto secondLine = [](size_t length, const Bytes& bytes) {
    std::string line = "#" + repeated('x', length - 1);
    for (const auto& [at, text] : bytes) line.replace(at, text.size(), text);
    return "verb 3\n" + line + "\nclient\n";
  };
  const std::vector<RefusalCase> cases = {
      {"control byte at 254 of 300", secondLine(300, {{254, "\x01"}}), 2, "character 0x01"},
      {"control byte at 255 of 300", secondLine(300, {{255, "\x01"}}), 2, "character 0x01"},
      {"control byte at 256 of 300", secondLine(300, {{256, "\x01"}}), 2, "300 bytes"},
      {"invalid UTF-8 in a long line", secondLine(300, {{10, "\xff"}}), 2, "300 bytes"},
      {"invalid UTF-8 before a control byte", secondLine(200, {{10, "\xff"}, {150, "\x02"}}), 2,
       "character 0x02"},
      {"invalid UTF-8 alone", secondLine(200, {{150, "\xff"}}), 2, "UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      normalizeOvpnText(c.input);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const OvpnConfigRejected& e) {
      EXPECT_EQ(e.line(), c.line) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// The installed OpenVPN reads every normalised line without an option error: the first error it
// reports is the marker appended after the last line.  This also shows that what the parser
// keeps (trailing comments, quoting, bare auth-user-pass, the tag lines) means to OpenVPN what
// the normaliser took it to mean.
TEST(NormalizeOvpnText, OpenVpnReadsTheOutputWithoutComplaint) {
  const std::vector<std::string> inputs = {
      "client\r\ndev tun\r\nproto udp\r\nremote vpn.velmora.test 1194 # main\r\n"
      "resolv-retry infinite\r\nnobind\r\npersist-key\r\npersist-tun\r\nauth-user-pass\r\n"
      "auth-user-pass /etc/shadow\r\nscript-security 2\r\nup /bin/sh\r\n"
      "--plugin /x.so\r\n\"auth SHA256\"\r\nauth SHA256\r\nverb 3\r\n"
      "data-ciphers AES-256-GCM\r\n<ca>\r\n-----BEGIN CERTIFICATE-----\r\nMIIB\r\n"
      "-----END CERTIFICATE-----\r\n</ca>\r\n",
      "",
      "\xEF\xBB\xBF# only a comment",
      "cipher\tAES-256-CBC\nremote-cert-tls server\nkey-direction 1\n<tls-auth>\nx\n</tls-auth>",
  };
  for (const auto& input : inputs) {
    const NormalizedOvpn result = normalizeOvpnText(input);
    std::string said;
    const int errorLine = test::firstOpenVpnOptionError(result.text, &said);
    EXPECT_EQ(errorLine, static_cast<int>(splitLines(result.text).size()) + 1)
        << testing::PrintToString(result.text) << "\nOpenVPN said: " << said;
    EXPECT_NE(said.find("zz-end-marker"), std::string::npos) << said;
    expectStable(result, testing::PrintToString(input));
  }
}

}  // namespace
}  // namespace velmora
