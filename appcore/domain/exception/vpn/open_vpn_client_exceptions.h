// No OpenVPN that can run the normalised configuration (2.5 or later) was found.
#pragma once

#include <string>

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class OpenVpnClientNotFoundException : public BaseException {
 public:
  OpenVpnClientNotFoundException() : BaseException("OpenVpnClientNotFoundException", "") {}
};

class OpenVpnClientNeedUpdateException : public BaseException {
 public:
  // `shortVersion` is "null" when the version could not be read.
  explicit OpenVpnClientNeedUpdateException(const std::string& shortVersion)
      : BaseException("OpenVpnClientNeedUpdateException",
                      "The version of the bundled OpenVPN client (" + shortVersion +
                          ") is not supported (Need: 2.5+)") {}
};

// The tunnel's OpenVPN ended by itself while it was connected (the server went away, someone
// else stopped it): the text names the exit code and OpenVPN's last line.
class OpenVpnExitedException : public BaseException {
 public:
  explicit OpenVpnExitedException(const std::string& message)
      : BaseException("OpenVpnExitedException", message) {}
};

}  // namespace velmora
