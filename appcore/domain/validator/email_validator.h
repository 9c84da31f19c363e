// Checks the sign-in's e-mail address: at least four UTF-16 code units, nothing more (no
// trimming, no test for an at sign; the service decides the rest).
#pragma once

#include "appcore/domain/entity/auth/user_credentials.h"
#include "appcore/domain/validator/validator.h"

namespace velmora {

class EmailValidator : public Validator<UserCredentials> {
 public:
  // Fails with InvalidEmailException.
  Task<void> validate(UserCredentials credentials) override;
};

}  // namespace velmora
