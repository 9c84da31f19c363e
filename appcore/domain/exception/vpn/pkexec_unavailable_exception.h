// pkexec could not ask for administrator rights: it is not installed, or there is no polkit
// authority or authentication agent to ask.  Unlike a refused prompt, asking again cannot
// help, so the message names the other privilege method.
#pragma once

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class PkexecUnavailableException : public BaseException {
 public:
  PkexecUnavailableException()
      : BaseException("PkexecUnavailableException",
                      "pkexec is unavailable: it is not installed, or no polkit authentication "
                      "agent is running. Choose \"sudo (terminal)\" under Settings > System > "
                      "Privilege Method and connect again.") {}
};

}  // namespace velmora
