// What went wrong with a run of OpenVPN: message() says it in plain words for the user,
// details() as OpenVPN or the controller saw it (OpenVPN's last line, for instance).
#pragma once

#include <string>

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class OpenVpnRunException : public BaseException {
 public:
  const std::string& details() const { return details_; }

 protected:
  OpenVpnRunException(std::string className, std::string message, std::string details)
      : BaseException(std::move(className), std::move(message)), details_(std::move(details)) {}

 private:
  std::string details_;
};

// OpenVPN ended with a failure before the tunnel was up: a TLS failure, no tun device, an
// options error, an unreachable server.
class OpenVpnStartFailedException : public OpenVpnRunException {
 public:
  explicit OpenVpnStartFailedException(std::string details)
      : OpenVpnRunException("OpenVpnStartFailedException",
                            "The VPN connection could not be started.", std::move(details)) {}
};

// OpenVPN was told to stop and still ran when the stop's time was up.
class OpenVpnStopTimedOutException : public OpenVpnRunException {
 public:
  explicit OpenVpnStopTimedOutException(std::string details)
      : OpenVpnRunException("OpenVpnStopTimedOutException",
                            "The VPN connection did not stop in time.", std::move(details)) {}
};

// The tunnel's OpenVPN ended by itself while it was connected (the server went away, someone
// else stopped it).
class OpenVpnExitedException : public OpenVpnRunException {
 public:
  explicit OpenVpnExitedException(std::string details)
      : OpenVpnRunException("OpenVpnExitedException", "The VPN connection ended unexpectedly.",
                            std::move(details)) {}
};

}  // namespace velmora
