// The signed-in user's profile, the app's one sign of being signed in: data with the profile,
// data with nothing after a logout, or the error of a failed request (for instance 401).
#pragma once

#include <optional>

#include "appcore/data/network/entity/vpn_user_profile_dto.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

class VpnUserProfileNotifier : public AsyncNotifier<std::optional<VpnUserProfileDto>> {
 public:
  // Asks the VPN service for the profile with whatever token the store holds.
  Task<std::optional<VpnUserProfileDto>> build() override;
  // Forgets the token (the credentials stay for the next sign-in) and publishes "nothing",
  // without asking the service.  A store that cannot clear keeps the user signed in: the
  // state before the logout comes back and the failure passes on to the caller.
  Task<void> logout();
  // The service no longer takes the session (its token refresh was refused, which cleared
  // the token store): publishes "nothing", so the screens offer sign-in.
  void sessionEnded();
};

}  // namespace velmora
