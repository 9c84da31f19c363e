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
  static const std::set<std::string, std::less<>> blocks = {
      "ca",     "cert",        "key",        "tls-auth", "tls-crypt",       "tls-crypt-v2",
      "secret", "extra-certs", "crl-verify", "pkcs12",   "peer-fingerprint"};
  std::string openBlock;
  int number = 0;
  for (std::string_view line : splitLines(normalized)) {
    ++number;
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
      trimmed.remove_prefix(1);
    if (!openBlock.empty()) {
      if (trimmed.starts_with("</" + openBlock + ">")) openBlock.clear();
      continue;
    }
    const OvpnLineParse parsed = parseOvpnLine(line);
    EXPECT_TRUE(parsed.ok()) << what << ": output line " << number << " does not parse";
    if (parsed.params.empty()) continue;
    const std::string& name = parsed.params.front();
    if (name.size() > 2 && name.front() == '<' && name.back() == '>' && parsed.params.size() == 1) {
      openBlock = name.substr(1, name.size() - 2);
      EXPECT_TRUE(blocks.contains(openBlock))
          << what << ": output line " << number << " opens block " << openBlock;
      continue;
    }
    EXPECT_FALSE(dangerous.contains(name))
        << what << ": output line " << number << " keeps " << testing::PrintToString(line);
    if (name == "auth-user-pass") {
      EXPECT_EQ(parsed.params.size(), 1u)
          << what << ": output line " << number << " gives auth-user-pass a file";
    }
  }
  EXPECT_TRUE(openBlock.empty()) << what << ": output ends inside block " << openBlock;
}

std::string installedOpenVpnSays(std::string_view text, const std::string& fileName) {
  char tmpl[] = "/tmp/velmora-ovpn-read.XXXXXX";
  const char* dir = g_mkdtemp(tmpl);
  if (dir == nullptr) return "cannot make a temporary folder";
  const std::string file = std::string(dir) + "/" + fileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  gchar* found = g_find_program_in_path("openvpn");
  const std::string openvpn = found != nullptr ? found : "/usr/sbin/openvpn";
  g_free(found);
  const gchar* argv[] = {openvpn.c_str(), "--config", file.c_str(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  std::string said;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    &out, &err, nullptr, &error)) {
    said = std::string("cannot run ") + openvpn + ": " + error->message;
    g_error_free(error);
  } else {
    said = std::string(out) + err;
  }
  g_free(out);
  g_free(err);
  g_unlink(file.c_str());
  g_rmdir(dir);
  return said;
}

int firstOpenVpnOptionError(std::string_view text, std::string* said) {
  *said = installedOpenVpnSays(std::string(text) + "\nzz-end-marker\n", "normalized.ovpn");
  const std::string marker = "normalized.ovpn:";
  const size_t at = said->find(marker);
  return at != std::string::npos ? std::atoi(said->c_str() + at + marker.size()) : 0;
}

}  // namespace velmora::test
