// Builds the run's tunnel controller.  The file locations default to the fixed ones; a test
// program that runs beside others sets its own before the controller is first built.
#pragma once

#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/domain/vpn/vpn_controller.h"

namespace velmora {

VpnControllerPtr createVpnController(CommandExecutorPtr executor);

void setVpnControllerPaths(OpenVpnPaths paths);
const OpenVpnPaths& vpnControllerPaths();

}  // namespace velmora
