// The profile control of a signed-in user: the avatar as a circular button that opens the
// profile menu ("Profile", "Logout") just below it.
#pragma once

#include <gtkmm.h>

#include "appcore/data/network/entity/vpn_user_profile_dto.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

// A managed widget for the top bar.
Gtk::Widget* makeProfileMenu(ProviderContainer& container, const VpnUserProfileDto& profile);

}  // namespace velmora
