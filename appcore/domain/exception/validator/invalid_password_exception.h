// The sign-in's password is too short to be one.
#pragma once

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class InvalidPasswordException : public BaseValidationException {
 public:
  InvalidPasswordException()
      : BaseValidationException("InvalidPasswordException", "Password too short") {}
};

}  // namespace velmora
