// Checks the sign-in's password: at least four UTF-16 code units.
#pragma once

#include "appcore/domain/entity/auth/user_credentials.h"
#include "appcore/domain/validator/validator.h"

namespace velmora {

class PasswordValidator : public Validator<UserCredentials> {
 public:
  // Fails with InvalidPasswordException.
  Task<void> validate(UserCredentials credentials) override;
};

}  // namespace velmora
