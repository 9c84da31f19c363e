// The e-mail address's length check.
#include "appcore/domain/validator/email_validator.h"

#include "appcore/domain/exception/validator/invalid_email_exception.h"
#include "appcore/domain/validator/text_length.h"

namespace velmora {

Task<void> EmailValidator::validate(UserCredentials credentials) {
  // Counted in UTF-16 units, so "ab😀" is 2 + 2 = 4 and passes, while "abc" is 3 and throws.
  if (utf16Length(credentials.email()) < kMinCredentialLength) throw InvalidEmailException();
  co_return;
}

}  // namespace velmora
