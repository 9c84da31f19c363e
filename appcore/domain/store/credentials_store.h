// Where the credentials of the last successful sign-in are kept between runs.
#pragma once

#include <optional>

#include "appcore/domain/entity/auth/user_credentials.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class CredentialsStore {
 public:
  virtual ~CredentialsStore() = default;
  // Nothing when the store cannot be read.
  virtual Task<std::optional<UserCredentials>> get() = 0;
  // Fails when the store refuses; keys written before the failure stay written.
  virtual Task<void> save(UserCredentials credentials) = 0;
};

}  // namespace velmora
