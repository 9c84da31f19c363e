// Profile menu.  (First cut: the avatar button only.)
#include "appcore/presentation/widget/profile_menu.h"

#include "appcore/di/app_providers.h"
#include "appcore/presentation/widget/circular_image_button.h"

namespace velmora {

Gtk::Widget* makeProfileMenu(ProviderContainer& container, const VpnUserProfileDto& profile) {
  auto* button = Gtk::make_managed<CircularImageButton>(container.read(imageCacheProvider),
                                                        profile.avatar, 32, 4);
  button->set_tooltip_text("Profile");
  button->get_accessible()->set_name("Profile");
  return button;
}

}  // namespace velmora
