// The fixed file locations of the tunnel; tests give each controller locations of its own
// through openVpnPathsProvider.
#pragma once

#include <string>

namespace velmora {

struct OpenVpnPaths {
  std::string pidFile = "/tmp/velmora_openvpn.pid";
  // Where a packaged OpenVPN inside a mounted AppImage is copied so that sudo can run it.
  std::string exportedExecutable = "/tmp/velmora_openvpn";
  // Folder of the packaged "openvpn"; empty: the folder of the running program.
  std::string programDir;
};

}  // namespace velmora
