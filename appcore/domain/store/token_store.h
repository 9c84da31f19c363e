// TokenStore: where the access token survives restarts.  get() gives nothing only when the
// store itself cannot be read; a signed-out store gives a token with an empty access token.
#pragma once

#include <optional>

#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Task<std::optional<UserToken>> get() = 0;
  virtual Task<void> save(UserToken token) = 0;
  virtual Task<void> clear() = 0;
};

}  // namespace velmora
