// The profile control of a signed-in user: the avatar as a circular button that opens the
// profile menu ("Profile", "Logout") just below it.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "appcore/data/network/entity/vpn_user_profile_dto.h"
#include "appcore/domain/entity/auth/user_token.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

// The account page on the authentication site, signed in with the stored access token as it
// is stored; an empty value without one.
std::string profilePageUrl(const std::optional<UserToken>& token);

// A managed widget for the top bar.
Gtk::Widget* makeProfileMenu(ProviderContainer& container, const VpnUserProfileDto& profile);

}  // namespace velmora
