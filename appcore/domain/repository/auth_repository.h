// The authentication service as the sign-in sees it: an e-mail address and a password in, the
// account's token out.
#pragma once

#include <string>

#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class AuthRepository {
 public:
  virtual ~AuthRepository() = default;
  // Sends both texts exactly as given.  Fails as the service call fails, or with a format
  // error when the answer is not a token.
  virtual Task<UserToken> login(std::string email, std::string password) = 0;
};

}  // namespace velmora
