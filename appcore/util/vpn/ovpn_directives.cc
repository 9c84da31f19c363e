// The directive tables of the configuration safe form (see ovpn_directives.h).  Names are
// compared case-sensitively, as OpenVPN does: "PLUGIN" is not an OpenVPN option and is dropped
// like any other unlisted name.
#include "appcore/util/vpn/ovpn_directives.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace velmora {

namespace {

using enum OvpnDirectiveKind;

// Ordinary client directives: addresses, transport, timers, routes pushed or configured, TLS and
// data-channel parameters, peer checks.  None of them names a file or a program.
constexpr std::pair<std::string_view, OvpnDirectiveKind> kDirectives[] = {
    // Role and transport.
    {"client", kAllowed},
    {"pull", kAllowed},
    {"tls-client", kAllowed},
    {"remote", kAllowed},
    {"remote-random", kAllowed},
    {"remote-random-hostname", kAllowed},
    {"resolv-retry", kAllowed},
    {"proto", kAllowed},
    {"proto-force", kAllowed},
    {"port", kAllowed},
    {"rport", kAllowed},
    {"lport", kAllowed},
    {"local", kAllowed},
    {"bind", kAllowed},
    {"nobind", kAllowed},
    {"float", kAllowed},
    {"dev", kAllowed},
    {"dev-type", kAllowed},
    {"topology", kAllowed},
    {"persist-key", kAllowed},
    {"persist-tun", kAllowed},
    {"persist-local-ip", kAllowed},
    {"persist-remote-ip", kAllowed},
    {"connect-retry", kAllowed},
    {"connect-retry-max", kAllowed},
    {"connect-timeout", kAllowed},
    {"server-poll-timeout", kAllowed},
    {"explicit-exit-notify", kAllowed},
    // Liveness and renegotiation.
    {"keepalive", kAllowed},
    {"ping", kAllowed},
    {"ping-restart", kAllowed},
    {"ping-exit", kAllowed},
    {"ping-timer-rem", kAllowed},
    {"inactive", kAllowed},
    {"reneg-sec", kAllowed},
    {"reneg-bytes", kAllowed},
    {"reneg-pkts", kAllowed},
    {"hand-window", kAllowed},
    {"tran-window", kAllowed},
    {"tls-timeout", kAllowed},
    {"replay-window", kAllowed},
    {"mute-replay-warnings", kAllowed},
    // Packet sizes and buffers.
    {"tun-mtu", kAllowed},
    {"tun-mtu-extra", kAllowed},
    {"link-mtu", kAllowed},
    {"mtu-disc", kAllowed},
    {"mssfix", kAllowed},
    {"fragment", kAllowed},
    {"sndbuf", kAllowed},
    {"rcvbuf", kAllowed},
    {"txqueuelen", kAllowed},
    {"fast-io", kAllowed},
    {"tcp-nodelay", kAllowed},
    {"comp-lzo", kAllowed},
    {"compress", kAllowed},
    {"allow-compression", kAllowed},
    // Addresses and routes, which OpenVPN's built-in commands apply; and name servers, which on
    // Linux it does not: OpenVPN 2.6 hands dhcp-option DNS/DOMAIN values and `dns` options
    // (configured or pushed; it turns the latter into dhcp-option lines) only to scripts, as
    // foreign_option_N variables, and applies none of them itself.  The configuration names no
    // script (see below); the helper puts its own dns mode on OpenVPN's command line instead.
    {"ifconfig", kAllowed},
    {"ifconfig-ipv6", kAllowed},
    {"ifconfig-noexec", kAllowed},
    {"route", kAllowed},
    {"route-ipv6", kAllowed},
    {"route-gateway", kAllowed},
    {"route-metric", kAllowed},
    {"route-delay", kAllowed},
    {"route-noexec", kAllowed},
    {"route-nopull", kAllowed},
    {"redirect-gateway", kAllowed},
    {"redirect-private", kAllowed},
    {"block-ipv6", kAllowed},
    {"dhcp-option", kAllowed},
    {"dns", kAllowed},
    {"pull-filter", kAllowed},
    // TLS and data channel.
    {"cipher", kAllowed},
    {"auth", kAllowed},
    {"key-direction", kAllowed},
    {"tls-version-min", kAllowed},
    {"tls-version-max", kAllowed},
    {"tls-cipher", kAllowed},
    {"tls-ciphersuites", kAllowed},
    {"tls-groups", kAllowed},
    {"tls-cert-profile", kAllowed},
    {"ecdh-curve", kAllowed},
    {"remote-cert-tls", kAllowed},
    // Deprecated but still checked by OpenVPN 2.6; older published configurations carry it.
    {"ns-cert-type", kAllowed},
    {"remote-cert-ku", kAllowed},
    {"remote-cert-eku", kAllowed},
    {"verify-x509-name", kAllowed},
    {"verify-hash", kAllowed},
    {"peer-fingerprint", kAllowed},
    {"data-ciphers", kDataCiphers},
    {"data-ciphers-fallback", kDataCiphers},
    {"ncp-ciphers", kDataCiphers},
    // Credentials: the controller passes its own credentials file on the command line.
    {"auth-user-pass", kAllowedWithoutParams},
    {"auth-nocache", kAllowed},
    {"auth-retry", kAllowed},
    // Diagnostics.
    {"verb", kAllowed},
    {"mute", kAllowed},
    // Makes OpenVPN skip options it does not know; every unknown name is dropped here anyway.
    {"ignore-unknown-option", kAllowed},

    {"up", kRunsProgram},
    {"down", kRunsProgram},
    {"route-up", kRunsProgram},
    {"route-pre-down", kRunsProgram},
    {"ipchange", kRunsProgram},
    {"tls-verify", kRunsProgram},
    {"tls-crypt-v2-verify", kRunsProgram},
    {"learn-address", kRunsProgram},
    {"auth-user-pass-verify", kRunsProgram},
    {"client-connect", kRunsProgram},
    {"client-disconnect", kRunsProgram},
    {"plugin", kRunsProgram},
    {"script-security", kRunsProgram},
    {"setenv", kRunsProgram},
    {"setenv-safe", kRunsProgram},
    {"engine", kRunsProgram},
    {"providers", kRunsProgram},
    {"iproute", kRunsProgram},
    {"pkcs11-providers", kRunsProgram},

    {"config", kFileAccess},
    {"cd", kFileAccess},
    {"log", kFileAccess},
    {"log-append", kFileAccess},
    {"status", kFileAccess},
    {"writepid", kFileAccess},
    {"tmp-dir", kFileAccess},
    {"askpass", kFileAccess},
    {"ca", kCaFile},
    {"capath", kCaFile},
    {"cert", kKeyFile},
    {"key", kKeyFile},
    {"dh", kKeyFile},
    {"tls-auth", kKeyFileWithDirection},
    {"tls-crypt", kKeyFile},
    {"tls-crypt-v2", kKeyFile},
    {"secret", kKeyFileWithDirection},
    {"pkcs12", kKeyFile},
    {"extra-certs", kKeyFile},
    {"crl-verify", kKeyFile},
    {"http-proxy-user-pass", kKeyFile},
    {"replay-persist", kFileAccess},
    {"dev-node", kFileAccess},
    {"tls-export-cert", kFileAccess},
    {"auth-gen-token-secret", kFileAccess},

    {"user", kControlOrIdentity},
    {"group", kControlOrIdentity},
    {"chroot", kControlOrIdentity},
    {"daemon", kControlOrIdentity},
    {"inetd", kControlOrIdentity},

    {"http-proxy", kProxy},
    {"http-proxy-option", kProxy},
    {"socks-proxy", kProxy},

    {"block-outside-dns", kWindowsOnly},
    {"register-dns", kWindowsOnly},
    {"ip-win32", kWindowsOnly},
    {"route-method", kWindowsOnly},
    {"dhcp-renew", kWindowsOnly},
    {"dhcp-release", kWindowsOnly},
    {"tap-sleep", kWindowsOnly},
    {"windows-driver", kWindowsOnly},
    {"cryptoapicert", kWindowsOnly},
};

// The same names in an open-addressing hash table built at compile time: every directive line of
// every configuration is looked up.  A slot holds 1 + the entry's index in kDirectives, or 0.
constexpr unsigned kSlotBits = 9;
constexpr size_t kSlots = size_t{1} << kSlotBits;
static_assert(std::size(kDirectives) < 255 && std::size(kDirectives) * 2 < kSlots);

// From a name's length and its first and last four bytes (all of a shorter name): that spreads
// the listed names well and costs the same for any name.
constexpr size_t slotOf(std::string_view name) {
  const size_t n = std::min<size_t>(name.size(), 4);
  uint32_t first = 0;
  uint32_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    first |= uint32_t{static_cast<unsigned char>(name[i])} << (8 * i);
    last |= uint32_t{static_cast<unsigned char>(name[name.size() - n + i])} << (8 * i);
  }
  const uint32_t hash = (first * 0x9E3779B1u) ^ (last * 0x85EBCA6Bu) ^
                        (static_cast<uint32_t>(name.size()) * 0x27D4EB2Du);
  return hash >> (32 - kSlotBits);
}

constexpr auto kDirectiveSlots = [] {
  std::array<uint8_t, kSlots> slots{};
  for (size_t i = 0; i < std::size(kDirectives); ++i) {
    size_t at = slotOf(kDirectives[i].first);
    for (; slots[at] != 0; at = (at + 1) % kSlots) {
      // Not a constant expression, so a name listed twice does not compile.
      if (kDirectives[slots[at] - 1].first == kDirectives[i].first) throw "listed twice";
    }
    slots[at] = static_cast<uint8_t>(i + 1);
  }
  return slots;
}();

constexpr std::string_view kKeyMaterialBlocks[] = {
    "ca",     "cert",        "key",        "tls-auth", "tls-crypt",        "tls-crypt-v2",
    "secret", "extra-certs", "crl-verify", "pkcs12",   "peer-fingerprint",
};

}  // namespace

OvpnDirectiveKind classifyOvpnDirective(std::string_view name) {
  for (size_t at = slotOf(name); kDirectiveSlots[at] != 0; at = (at + 1) % kSlots) {
    const auto& [known, kind] = kDirectives[kDirectiveSlots[at] - 1];
    if (known == name) return kind;
  }
  // The management interface has a family of options, all of them about the control channel.
  if (name.starts_with("management")) return kControlOrIdentity;
  return kNotClientDirective;
}

OvpnInlineBlockKind classifyOvpnInlineBlock(std::string_view tag) {
  if (std::find(std::begin(kKeyMaterialBlocks), std::end(kKeyMaterialBlocks), tag) !=
      std::end(kKeyMaterialBlocks)) {
    return OvpnInlineBlockKind::kKeyMaterial;
  }
  if (tag == "connection") return OvpnInlineBlockKind::kConnection;
  if (tag == "auth-user-pass") return OvpnInlineBlockKind::kCredentials;
  return OvpnInlineBlockKind::kNotAllowed;
}

std::string_view describeDroppedOvpnDirective(OvpnDirectiveKind kind) {
  switch (kind) {
    case kAllowed:
      return "allowed";
    case kAllowedWithoutParams:
      return "allowed only without a file argument";
    case kDataCiphers:
      return "replaced by the fixed data-cipher lines";
    case kRunsProgram:
      return "it would run a program or load a library";
    case kFileAccess:
      return "it would read or write a file or folder";
    case kKeyFile:
      return "it would read key material from a file; only inline blocks may carry it";
    case kKeyFileWithDirection:
      return "it would read key material from a file; only inline blocks may carry it (its key "
             "direction stays, as key-direction)";
    case kCaFile:
      return "it would read a file; only inline blocks, or root's own certificates below "
             "/etc/ssl/certs, may carry the CA";
    case kControlOrIdentity:
      return "it would open a control channel or change the process's identity";
    case kProxy:
      return "it would route the tunnel through a proxy";
    case kWindowsOnly:
      return "it exists only on Windows";
    case kNotClientDirective:
      break;
  }
  return "not an ordinary client directive";
}

}  // namespace velmora
