// Where a user's tunnel lives while it runs, and how the app and the root-side helper
// (velmora-tunnel) talk about it: both sides build the same paths from the user's id.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace velmora {

// Root's folder of every tunnel; one folder per user below it.  Both root-owned, mode 0711.
inline constexpr const char* kTunnelRunRoot = "/run/velmora";

inline std::string tunnelRunDir(uid_t uid) {
  return std::string(kTunnelRunRoot) + "/" + std::to_string(uid);
}
// Root's own copy of the configuration that OpenVPN runs (0600).
inline std::string tunnelConfigPath(uid_t uid) {
  return tunnelRunDir(uid) + "/config.ovpn";
}
// OpenVPN's --writepid file.
inline std::string tunnelPidPath(uid_t uid) {
  return tunnelRunDir(uid) + "/openvpn.pid";
}
// OpenVPN's management interface; only the invoking user may talk to it.
inline std::string tunnelManagementSocketPath(uid_t uid) {
  return tunnelRunDir(uid) + "/management.sock";
}

// What OpenVPN's up program made of the name servers the server pushed, for the app to show;
// root-owned 0644, replaced whole, removed on down.  One JSON object:
//   {"applied": true|false, "servers": ["10.8.0.1", ...], "domains": ["corp.example", ...],
//    "warning": "..."}
// "warning" is empty when applied, else why the tunnel's name servers are not in use.
inline std::string tunnelDnsStatusPath(uid_t uid) {
  return tunnelRunDir(uid) + "/dns.json";
}

// Where versions before the helper had OpenVPN write its pid file: a tunnel such a version left
// running is found by it (and only believed when root's OpenVPN says so on its command line).
inline constexpr const char* kLegacyTunnelPidPath = "/tmp/velmora_openvpn.pid";

// Exit codes of velmora-tunnel when it refuses or fails before OpenVPN runs (once it has
// replaced itself with OpenVPN, the codes are OpenVPN's).  Each comes with one line on
// standard error that begins with kTunnelHelperLinePrefix.
inline constexpr std::string_view kTunnelHelperLinePrefix = "velmora-tunnel: ";

enum TunnelHelperExit : int {
  kTunnelHelperUsage = 64,          // unknown command or arguments
  kTunnelHelperNotRoot = 65,        // not running as root
  kTunnelHelperBadInvoker = 66,     // PKEXEC_UID / SUDO_UID missing, invalid or unknown
  kTunnelHelperFileRefused = 67,    // not a regular file of the user, a link, too large
  kTunnelHelperConfigRefused = 68,  // normalising would change it, or it cannot be made safe
  kTunnelHelperNoOpenVpn = 69,      // no root-owned OpenVPN 2.5+ found
  kTunnelHelperStopFailed = 70,     // an earlier tunnel of the user could not be stopped
  kTunnelHelperRunDirFailed = 71,   // the run folder or the copy could not be made
  kTunnelHelperDnsFailed = 72,      // up/down program: the tunnel's name servers could not be set
};

}  // namespace velmora
