// No OpenVPN that can run the normalised configuration (2.5 or later) was found.
#pragma once

#include <string>

#include "appcore/domain/exception/base_exception.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"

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

}  // namespace velmora
