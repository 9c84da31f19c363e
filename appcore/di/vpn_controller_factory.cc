// The Linux controller with the configured file locations.
#include "appcore/di/vpn_controller_factory.h"

namespace velmora {
namespace {
OpenVpnPaths& configuredPaths() {
  static OpenVpnPaths paths;
  return paths;
}
}  // namespace

VpnControllerPtr createVpnController(CommandExecutorPtr executor) {
  return LinuxOpenVpnController::create(std::move(executor), configuredPaths());
}

void setVpnControllerPaths(OpenVpnPaths paths) {
  configuredPaths() = std::move(paths);
}
const OpenVpnPaths& vpnControllerPaths() {
  return configuredPaths();
}

}  // namespace velmora
