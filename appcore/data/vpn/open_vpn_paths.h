// The fixed locations of the tunnel; tests give each controller locations of its own through
// openVpnPathsProvider.
#pragma once

#include <unistd.h>

#include <string>

#include "appcore/util/vpn/tunnel_run_paths.h"

namespace velmora {

struct OpenVpnPaths {
  // Written by the root-side helper's OpenVPN in this user's run folder.
  std::string pidFile = tunnelPidPath(getuid());
  // OpenVPN's management interface of this user's tunnel.
  std::string managementSocket = tunnelManagementSocketPath(getuid());
  // Where versions before the helper had OpenVPN write its pid file.
  std::string legacyPidFile = kLegacyTunnelPidPath;
  // What the tunnel's up step did with the pushed name servers.
  std::string dnsStatus = tunnelDnsStatusPath(getuid());
  // The root-side helper (velmora-tunnel); empty: the bundle's libexec/ beside the program's
  // bin/ folder.
  std::string helper;
  // Where a packaged OpenVPN inside a mounted AppImage is copied for its version check.
  std::string exportedExecutable = "/tmp/velmora_openvpn";
  // Folder of the packaged "openvpn"; empty: the folder of the running program.
  std::string programDir;
};

}  // namespace velmora
