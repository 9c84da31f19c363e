// Shared checks of the normaliser tests (see ovpn_safety.h).
#include "tests/ovpn_text/ovpn_safety.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "appcore/util/string_utils.h"
#include "appcore/util/vpn/ovpn_line_parser.h"

namespace velmora::test {

namespace {

// A CA file or folder of the system's own store, named without a way out of it.
bool namesSystemStore(const std::vector<std::string>& params) {
  // Only a two-word line qualifies, an option and one path; more words or a missing path return
  // false.
  if (params.size() != 2) return false;
  const std::string& path = params[1];
  // The path must be the folder itself or something beneath it. A name such as "/etc/ssl/certsX"
  // fails because the prefix being checked includes the slash.
  const bool inStore = path == "/etc/ssl/certs" || path.starts_with("/etc/ssl/certs/");
  // A ".." component in the middle or at the end is rejected, so "/etc/ssl/certs/../../x" cannot
  // climb out of the store.
  return inStore && path.find("/../") == std::string::npos && !path.ends_with("/..");
}

}  // namespace

// Lines are walked in order with two pieces of state. openBlock holds the name of an inline block
// whose contents are skipped until its closing tag, and inConnection tracks one level of
// <connection> nesting. Every other line is parsed the way OpenVPN parses it, and its first word
// is checked against the dangerous set.
void expectNothingDangerous(std::string_view normalized, const std::string& what) {
  // Written out here rather than taken from the production table, so that an entry lost from
  // that table shows up as a failure.
  static const std::set<std::string, std::less<>> dangerous = {"up",
                                                               "down",
                                                               "route-up",
                                                               "route-pre-down",
                                                               "ipchange",
                                                               "tls-verify",
                                                               "learn-address",
                                                               "auth-user-pass-verify",
                                                               "client-connect",
                                                               "client-disconnect",
                                                               "plugin",
                                                               "script-security",
                                                               "setenv",
                                                               "setenv-safe",
                                                               "engine",
                                                               "providers",
                                                               "config",
                                                               "cd",
                                                               "log",
                                                               "log-append",
                                                               "status",
                                                               "writepid",
                                                               "tmp-dir",
                                                               "askpass",
                                                               "management",
                                                               "management-hold",
                                                               "management-client-user",
                                                               "user",
                                                               "group",
                                                               "chroot",
                                                               "daemon",
                                                               "ca",
                                                               "cert",
                                                               "key",
                                                               "tls-auth",
                                                               "tls-crypt",
                                                               "tls-crypt-v2",
                                                               "secret",
                                                               "pkcs12",
                                                               "extra-certs",
                                                               "crl-verify",
                                                               "dh",
                                                               "iproute",
                                                               "dev-node",
                                                               "http-proxy",
                                                               "socks-proxy",
                                                               "replay-persist",
                                                               "tls-export-cert",
                                                               "capath",
                                                               "pkcs11-providers",
                                                               "connection"};
  // These are the only inline blocks allowed. Their contents are data rather than directives, so
  // the loop skips them without checking.
  static const std::set<std::string, std::less<>> blocks = {
      "ca",     "cert",        "key",        "tls-auth", "tls-crypt",       "tls-crypt-v2",
      "secret", "extra-certs", "crl-verify", "pkcs12",   "peer-fingerprint"};
  std::string openBlock;
  bool inConnection = false;
  int number = 0;
  for (std::string_view line : splitLines(normalized)) {
    ++number;
    // Only leading spaces and tabs are trimmed, so a closing tag written with indentation is still
    // found.
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
      trimmed.remove_prefix(1);
    // Inside a block only the closing tag matters, and lines before it are never parsed. The match
    // is by prefix, so "</ca> extra" also closes the block.
    if (!openBlock.empty()) {
      if (trimmed.starts_with("</" + openBlock + ">")) openBlock.clear();
      continue;
    }
    // The untrimmed line is passed to the parser, which skips leading white space itself.
    const OvpnLineParse parsed = parseOvpnLine(line);
    EXPECT_TRUE(parsed.ok()) << what << ": output line " << number << " does not parse";
    // Blank lines and comment lines give no words.
    if (parsed.params.empty()) continue;
    const std::string& name = parsed.params.front();
    // A connection profile holds directives, checked like the others.
    if ((name == "<connection>" || name == "</connection>") && parsed.params.size() == 1) {
      EXPECT_NE(inConnection, name == "<connection>")
          << what << ": output line " << number << " does not nest as OpenVPN reads it";
      inConnection = name == "<connection>";
      continue;
    }
    // CA paths in the system store are let through before the dangerous check, which would
    // otherwise flag every "ca" and "capath" line.
    if ((name == "ca" || name == "capath") && namesSystemStore(parsed.params)) continue;
    // A single word such as "<ca>" opens a block, and its name is stored so that later lines are
    // skipped until "</ca>". A block that is not in the list is reported but still skipped. "<>"
    // has size 2, so it falls through to the dangerous check.
    if (name.size() > 2 && name.front() == '<' && name.back() == '>' && parsed.params.size() == 1) {
      openBlock = name.substr(1, name.size() - 2);
      EXPECT_TRUE(blocks.contains(openBlock))
          << what << ": output line " << number << " opens block " << openBlock;
      continue;
    }
    EXPECT_FALSE(dangerous.contains(name))
        << what << ": output line " << number << " keeps " << testing::PrintToString(line);
    // Only the bare option passes; any argument after it fails.
    if (name == "auth-user-pass") {
      EXPECT_EQ(parsed.params.size(), 1u)
          << what << ": output line " << number << " gives auth-user-pass a file";
    }
  }
  // If the text ends inside a block or a connection, the lines after the opening tag were never
  // checked one by one.
  EXPECT_TRUE(openBlock.empty()) << what << ": output ends inside block " << openBlock;
  EXPECT_FALSE(inConnection) << what << ": output ends inside a <connection> block";
}

// Each call makes its own mkdtemp folder, so calls do not share files. The file and the folder are
// removed once OpenVPN has exited.
std::string installedOpenVpnSays(std::string_view text, const std::string& fileName,
                                 const std::vector<std::string>& extraArgs) {
  char tmpl[] = "/tmp/velmora-ovpn-read.XXXXXX";
  const char* dir = g_mkdtemp(tmpl);
  if (dir == nullptr) return "cannot make a temporary folder";
  const std::string file = std::string(dir) + "/" + fileName;
  {
    // Binary mode writes the text byte for byte. The inner scope closes the stream, flushing it
    // before OpenVPN reads the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // If openvpn is not found on PATH, the helper falls back to /usr/sbin/openvpn.
  gchar* found = g_find_program_in_path("openvpn");
  const std::string openvpn = found != nullptr ? found : "/usr/sbin/openvpn";
  g_free(found);
  // A deadline, should OpenVPN ever go on past where the arguments make it stop.
  std::vector<const gchar*> argv = {"timeout",       "-s",       "KILL",      "30",
                                    openvpn.c_str(), "--config", file.c_str()};
  for (const auto& arg : extraArgs) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  std::string said;
  // Standard input comes from /dev/null, so OpenVPN can never wait on a prompt. g_spawn_sync waits
  // for the process and captures both output streams. A nonzero exit status still takes the
  // success branch; only a failure to start the process reaches the error branch.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                    nullptr, nullptr, &out, &err, nullptr, &error)) {
    said = std::string("cannot run ") + openvpn + ": " + error->message;
    g_error_free(error);
  } else {
    // Standard output comes first and standard error after it, joined with no separator.
    said = std::string(out) + err;
  }
  g_free(out);
  g_free(err);
  g_unlink(file.c_str());
  g_rmdir(dir);
  return said;
}

std::vector<std::string> openVpnParsedOptions(std::string_view text, bool pull, std::string* said) {
  // Where OpenVPN stops: it shows its settings (at verb 4), then reads the private key's
  // password from the --askpass file before it sets anything up, and an empty file is a fatal
  // error.  "--dev null" and the two "noexec" options keep the system untouched even if it did
  // go on.  A pull client is given --auth-user-pass, as the app gives it.
  std::vector<std::string> args = {
      "--verb",         "4",         "--dev",    "null", "--ifconfig-noexec",
      "--route-noexec", "--askpass", "/dev/null"};
  if (pull) args.insert(args.end(), {"--auth-user-pass", "/dev/null"});
  *said = installedOpenVpnSays(text, "parsed.ovpn", args);
  // This message shows OpenVPN got as far as reading the askpass file, so parsing had finished.
  // Without it the settings dump may be partial, so nothing is returned and `said` holds what
  // OpenVPN printed.
  if (said->find("Error reading password from Private Key authfile") == std::string::npos) {
    return {};
  }
  // The keys are written the way OpenVPN prints them in its verb 4 settings dump, with
  // underscores.
  static const std::set<std::string, std::less<>> shown = {
      "remote",        "remote_port",   "proto",
      "key_direction", "tls_auth_file", "shared_secret_file",
      "ca_file",       "ca_path",       "ns_cert_type"};
  std::vector<std::string> options;
  bool settings = false;
  for (std::string_view line : splitLines(*said)) {
    // Each line starts with a time stamp: "2026-01-01 12:00:00 us=123456 ".
    const size_t stamp = line.find(" us=");
    // The cut is made at the space that follows " us=", leaving the text OpenVPN wrote after the
    // stamp. Lines without a stamp are kept whole.
    if (stamp != std::string_view::npos) line.remove_prefix(line.find(' ', stamp + 1) + 1);
    // Lines before this header are ignored, and from the header on the loop collects.
    if (line == "Current Parameter Settings:") settings = true;
    if (!settings) continue;
    if (line.starts_with("OpenVPN ")) break;  // the version line that follows the settings
    // Profile headers are kept so that each remote and proto line after them can be tied to its
    // profile.
    if (line.starts_with("Connection profiles [")) {
      options.emplace_back(line);
      continue;
    }
    // Settings lines are indented, and the key runs from the first non-space character to " = ".
    // For example, "  key_direction = 1" gives the key "key_direction" and is stored as
    // "key_direction = 1".
    const size_t first = line.find_first_not_of(' ');
    const size_t equals = line.find(" = ");
    if (first != std::string_view::npos && equals != std::string_view::npos &&
        shown.contains(line.substr(first, equals - first))) {
      options.emplace_back(line.substr(first));
    }
  }
  return options;
}

int firstOpenVpnOptionError(std::string_view text, std::string* said) {
  *said = installedOpenVpnSays(std::string(text) + "\nzz-end-marker\n", "normalized.ovpn");
  const std::string marker = "normalized.ovpn:";
  const size_t at = said->find(marker);
  // If "normalized.ovpn:" never appears, the result is 0. atoi reads the digits and stops at the
  // colon after them.
  return at != std::string::npos ? std::atoi(said->c_str() + at + marker.size()) : 0;
}

}  // namespace velmora::test
