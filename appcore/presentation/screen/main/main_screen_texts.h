// The main screen's texts that depend on the tunnel and the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "appcore/domain/vpn/vpn_state.h"

namespace velmora {

// "IDLE", "CONNECTING", "CONNECTED", "RECONNECTING", "DISCONNECTING", "CONNECT" (disconnected)
// or "ERROR".
std::string tunnelStateLabel(const VpnState& state);

// The shortest decimal that reads back as the same number, with at least one digit after the
// point: 100 -> "100.0", 12.5 -> "12.5".
std::string speedFigure(double mbps);

// "⇩100.0Mbps" and "⇧50.5Mbps".
std::string downloadLabel(double mbps);
std::string uploadLabel(double mbps);

// How long the tunnel has been up: "00:00:00" to "23:59:59", then the whole days in front,
// "1d 02:03:04".  A negative time (the system clock went back) reads as "00:00:00".
std::string sessionDuration(std::chrono::seconds elapsed);
// "Connected for 00:12:34", as a screen reader says the duration.
std::string sessionDurationDescription(std::chrono::seconds elapsed);

// An amount of data in powers of 1024: "0 B" to "1023 B", then one decimal below 100 of a unit
// ("1.0 KB", "12.4 MB", "99.9 GB") and whole units from 100 ("512 MB"), up to "EB".  A value
// that would round to 1024 of a unit is written in the next one.
std::string byteAmount(uint64_t bytes);
// "↓ 12.4 MB  ↑ 1.1 MB": received, then sent.
std::string sessionTraffic(uint64_t received, uint64_t sent);
// "Received 12.4 MB, sent 1.1 MB".
std::string sessionTrafficDescription(uint64_t received, uint64_t sent);

// Why the main screen has no server to connect to, from the failure of loading it.
std::string noServerReason(std::exception_ptr failure);

}  // namespace velmora
