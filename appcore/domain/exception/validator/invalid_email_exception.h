// The sign-in's e-mail address is too short to be one.
#pragma once

#include "appcore/domain/exception/base_exception.h"

namespace velmora {

class InvalidEmailException : public BaseValidationException {
 public:
  InvalidEmailException() : BaseValidationException("InvalidEmailException", "Email too short") {}
};

}  // namespace velmora
