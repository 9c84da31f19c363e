// What the running tunnel has done so far: since when it is up and how much data went through
// it.  The controller publishes a new value with every byte count OpenVPN reports.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

struct TunnelSession {
  // When OpenVPN last reported CONNECTED (its own clock, so an adopted tunnel keeps its age).
  std::chrono::system_clock::time_point connectedSince;
  // Bytes received from and sent to the server through the tunnel.
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;

  bool operator==(const TunnelSession&) const = default;
};

}  // namespace velmora
