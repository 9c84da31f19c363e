// The sign-in dialog's view model: data with nothing until a sign-in, then loading, then the
// token or the failure.  It outlives the dialog, so its last state persists between openings.
#pragma once

#include <optional>
#include <string>

#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

class SignInViewModel : public AsyncNotifier<std::optional<UserToken>> {
 public:
  Task<std::optional<UserToken>> build() override;
  // Runs the sign-in use case with the texts as typed.
  Task<void> signIn(std::string email, std::string password);
};

}  // namespace velmora
