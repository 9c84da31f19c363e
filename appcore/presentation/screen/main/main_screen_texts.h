// The main screen's texts that depend on the tunnel and the server.
#pragma once

#include <exception>
#include <string>

#include "appcore/domain/vpn/vpn_state.h"

namespace velmora {

// "IDLE", "CONNECTING", "CONNECTED", "DISCONNECTING", "CONNECT" (disconnected) or "ERROR".
std::string tunnelStateLabel(const VpnState& state);

// The shortest decimal that reads back as the same number, with at least one digit after the
// point: 100 -> "100.0", 12.5 -> "12.5".
std::string speedFigure(double mbps);

// "⇩100.0Mbps" and "⇧50.5Mbps".
std::string downloadLabel(double mbps);
std::string uploadLabel(double mbps);

// Why the main screen has no server to connect to, from the failure of loading it.
std::string noServerReason(std::exception_ptr failure);

}  // namespace velmora
