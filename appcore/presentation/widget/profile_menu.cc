// Profile menu: the avatar button, its popover and the two entries.
#include "appcore/presentation/widget/profile_menu.h"

#include <algorithm>
#include <cstdio>

#include "appcore/di/account_providers.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/presentation/dialog/error_presentation.h"
#include "appcore/presentation/screen/settings/screen_css.h"
#include "appcore/presentation/widget/circular_image_button.h"
#include "appcore/util/navigation_utils.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {

Task<void> openProfilePage(ProviderContainer& container) {
  auto store = container.read(tokenStoreProvider);
  std::optional<UserToken> token;
  try {
    token = co_await store->get();
  } catch (...) {
    // The page then asks the user to sign in, as it does without a token.
    std::printf("ProfileMenu: the token store could not be read: %s\n",
                describeError(std::current_exception()).c_str());
    std::fflush(stdout);
  }
  co_await NavigationUtils::openBrowser(profilePageUrl(token));
}

// The keyring may refuse to forget the token: the user stays signed in and is told so.
Task<void> signOut(ProviderContainer& container) {
  std::exception_ptr failure;
  try {
    co_await container.notifier(profileProvider)->logout();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  std::printf("ProfileMenu: logout failed: %s\n", describeError(failure).c_str());
  std::fflush(stdout);
  showErrorDialog(container, "Signing out failed. You are still signed in.",
                  describeError(failure));
}

Gtk::Button* entry(const std::string& label, const std::string& icon) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("velmora-popover-entry");
  // Menu items, not push buttons: the avatar button is the one push button named "Profile".
  button->get_accessible()->set_name(label);
  button->get_accessible()->set_role(Atk::ROLE_MENU_ITEM);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  text->set_xalign(0);
  box->pack_start(*image, Gtk::PACK_SHRINK);
  box->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  button->add(*box);
  return button;
}

// The avatar takes no click action of its own: a click opens the menu.
class ProfileMenuButton : public CircularImageButton {
 public:
  ProfileMenuButton(ProviderContainer& container, const std::string& avatar)
      : CircularImageButton(container.read(imageCacheProvider), avatar, 32, 4),
        container_(container) {
    installScreensCss();
    set_tooltip_text("Profile");
    get_accessible()->set_name("Profile");
    popover_.set_relative_to(*this);
    popover_.set_position(Gtk::POS_BOTTOM);
    popover_.get_style_context()->add_class("velmora-profile-popover");
    auto* profile = entry("Profile", "avatar-default-symbolic");
    auto* logout = entry("Logout", "system-log-out-symbolic");
    logout->get_style_context()->add_class("velmora-warning");
    ProviderContainer* c = &container_;
    profile->signal_clicked().connect([this, c] {
      popover_.popdown();
      spawn(openProfilePage(*c), "ProfileMenu.Profile");
    });
    // Logging out makes the main screen put the sign-in button in this button's place, so the
    // logout starts once this click has been handled, and without touching this button.
    logout->signal_clicked().connect([this, c] {
      popover_.popdown();
      Glib::signal_idle().connect_once([c] { spawn(signOut(*c), "ProfileMenu.Logout"); });
    });
    box_.pack_start(*profile, Gtk::PACK_SHRINK);
    box_.pack_start(*logout, Gtk::PACK_SHRINK);
    box_.show_all();
    // The window's own arrow-key focus moves do not reach into a popover: Up and Down step
    // through the entries here.
    box_.signal_key_press_event().connect([this](GdkEventKey* event) {
      int step = event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_KP_Down ? 1
                 : event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up   ? -1
                                                                                   : 0;
      if (step == 0) return false;
      auto entries = box_.get_children();
      auto at = std::find(entries.begin(), entries.end(), box_.get_focus_child());
      if (at == entries.end()) return false;
      long next = (at - entries.begin()) + step;
      if (next >= 0 && next < static_cast<long>(entries.size())) entries[next]->grab_focus();
      return true;
    });
    popover_.add(box_);
    signal_clicked().connect([this] { popover_.popup(); });
  }

  Gtk::Popover& popover() { return popover_; }

 private:
  ProviderContainer& container_;
  Gtk::Popover popover_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 2};
};

}  // namespace

std::string profilePageUrl(const std::optional<UserToken>& token) {
  return std::string("https://") + build::kAuthHost +
         "/jwt/login/?authorization=" + (token ? token->accessToken : std::string());
}

Gtk::Widget* makeProfileMenu(ProviderContainer& container, const VpnUserProfileDto& profile) {
  return Gtk::make_managed<ProfileMenuButton>(container, profile.avatar);
}

}  // namespace velmora
