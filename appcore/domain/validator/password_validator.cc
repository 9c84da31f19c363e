// The password's length check.
#include "appcore/domain/validator/password_validator.h"

#include "appcore/domain/exception/validator/invalid_password_exception.h"
#include "appcore/domain/validator/text_length.h"

namespace velmora {

Task<void> PasswordValidator::validate(UserCredentials credentials) {
  // An empty password counts 0 and throws; four ASCII characters count exactly 4 and pass.
  if (utf16Length(credentials.password()) < kMinCredentialLength) throw InvalidPasswordException();
  co_return;
}

}  // namespace velmora
