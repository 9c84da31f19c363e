// Starting or stopping the tunnel was refused by the elevation prompt or by sudo.
#pragma once

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class VpnOperationNotPermittedException : public BaseException {
 protected:
  explicit VpnOperationNotPermittedException(std::string className)
      : BaseException(std::move(className), "") {}
};

class VpnConnectNotPermittedException : public VpnOperationNotPermittedException {
 public:
  VpnConnectNotPermittedException()
      : VpnOperationNotPermittedException("VpnConnectNotPermittedException") {}
};

class VpnDisconnectNotPermittedException : public VpnOperationNotPermittedException {
 public:
  VpnDisconnectNotPermittedException()
      : VpnOperationNotPermittedException("VpnDisconnectNotPermittedException") {}
};

}  // namespace velmora
