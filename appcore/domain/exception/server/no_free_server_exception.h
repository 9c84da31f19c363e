// Nothing is stored as the current server and the service's first page offers no server that
// anyone may use without signing in or buying it.
#pragma once

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class NoFreeServerException : public BaseException {
 public:
  NoFreeServerException()
      : BaseException("NoFreeServerException", "The server list holds no free server.") {}
};

}  // namespace velmora
