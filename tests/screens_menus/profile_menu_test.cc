// The profile menu over the real token store in the session's keyring: the avatar button's
// name and tooltip, the popover below it, "Profile" opening the account page with the stored
// token (an empty value without one), "Logout" signing out, and the keyboard.
#include "appcore/presentation/widget/profile_menu.h"

#include <gtest/gtest.h>

#include "appcore/di/account_providers.h"
#include "appcore/di/storage_providers.h"
#include "tests/screens_menus/screens_test_support.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

using test::findNamed;
using test::runTask;

// Drives the avatar button from makeProfileMenu in a bare 400 x 300 window without a router, over
// a ProviderContainer whose token store is the keyring-backed one. SetUp builds the button from a
// fixed profile and waits until it is mapped, and TearDown clears the stored token so no test sees
// another's. Tests reach menu entries through openEntry, which clicks the avatar and searches
// every popover under the window for the named entry, then click it or send keys. Browser opens
// are read back from opener_'s record file.
class ProfileMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.set_default_size(400, 300);
    auto* box = Gtk::make_managed<Gtk::Box>();
    VpnUserProfileDto profile;
    profile.email = "ada@velmora.test";
    profile.avatar = "assets/images/user_circle.png";
    button_ = makeProfileMenu(container_, profile);
    // Kept at its natural size at the top of the box, the button leaves room below it for the
    // popover.
    button_->set_valign(Gtk::ALIGN_START);
    button_->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*button_, Gtk::PACK_EXPAND_WIDGET);
    window_.add(*box);
    window_.show_all();
    test::runLoopUntil([&] { return button_->get_mapped(); });
  }
  void TearDown() override { runTask(container_.read(tokenStoreProvider)->clear()); }

  // Opens the menu and gives its entry.
  Gtk::Button* openEntry(const std::string& name) {
    static_cast<Gtk::Button*>(button_)->clicked();
    Gtk::Button* entry = nullptr;
    // The popover lives in the window's popover layer, which forall() reaches.
    test::runLoopUntil([&] {
      for (auto* popover : test::findAll<Gtk::Popover>(&window_, [](auto&) { return true; })) {
        entry = findNamed<Gtk::Button>(popover, name);
      }
      // An entry only counts once it is mapped, so clicks and focus reach a shown widget.
      return entry != nullptr && entry->get_mapped();
    });
    return entry;
  }

  ProviderContainer container_;
  Gtk::Window window_;
  Gtk::Widget* button_ = nullptr;
  test::RecordedOpener opener_;
};

TEST_F(ProfileMenuTest, TheAvatarIsNamedProfileAndOpensTheMenuJustBelowIt) {
  EXPECT_EQ(test::accessibleName(*button_), "Profile");
  EXPECT_EQ(button_->get_tooltip_text(), "Profile");
  Gtk::Button* profile = openEntry("Profile");
  Gtk::Widget* popover = profile->get_ancestor(GTK_TYPE_POPOVER);
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(static_cast<Gtk::Popover*>(popover)->get_relative_to(), button_);
  EXPECT_EQ(static_cast<Gtk::Popover*>(popover)->get_position(), Gtk::POS_BOTTOM);
  int bx = 0, by = 0, px = 0, py = 0;
  button_->get_window()->get_origin(bx, by);
  popover->get_window()->get_origin(px, py);
  // Both sides are in screen coordinates: window origin plus allocation. The popover's top must
  // not lie above the button's bottom, with 1 px of slack.
  EXPECT_GE(py + popover->get_allocation().get_y(),
            by + button_->get_allocation().get_y() + button_->get_allocated_height() - 1);
  Gtk::Button* logout = findNamed<Gtk::Button>(popover, "Logout");
  ASSERT_NE(logout, nullptr);
  EXPECT_TRUE(logout->get_style_context()->has_class("velmora-warning"));
}

TEST_F(ProfileMenuTest, ProfileOpensTheAccountPageWithTheStoredTokenOrAnEmptyValue) {
  const std::string page =
      std::string("https://") + build::kAuthHost + "/jwt/login/?authorization=";
  runTask(container_.read(tokenStoreProvider)
              ->save(UserToken{"eyJhbGc.eyJzdWIi.c2ln", "Bearer", 3600, false}));
  openEntry("Profile")->clicked();
  // The access token is appended as stored, with no token type in front.
  EXPECT_EQ(opener_.waitForOpened(1), page + "eyJhbGc.eyJzdWIi.c2ln");

  runTask(container_.read(tokenStoreProvider)->clear());
  openEntry("Profile")->clicked();
  // Without a token the address ends right after "authorization=", the same as profilePageUrl
  // gives for nullopt.
  EXPECT_EQ(opener_.waitForOpened(2), page);
  EXPECT_EQ(profilePageUrl(std::nullopt), page);
}

TEST_F(ProfileMenuTest, LogoutClearsTheTokenAndLeavesNoProfile) {
  runTask(container_.read(tokenStoreProvider)->save(UserToken{"t0k3n", "Bearer", 3600, false}));
  // The profile's first load (whatever it gives) is over before the logout.
  std::vector<AsyncValue<std::optional<VpnUserProfileDto>>> heard;
  auto keep = container_.listen(profileProvider, [&](const auto& s) { heard.push_back(s); });
  // Waiting for the first load to end and then clearing heard leaves only the states caused by the
  // logout.
  test::runLoopUntil([&] { return !container_.read(profileProvider).isLoading(); });
  heard.clear();
  Gtk::Button* logout = openEntry("Logout");
  EXPECT_EQ(logout->get_accessible()->get_role(), Atk::ROLE_MENU_ITEM);
  logout->clicked();
  // Logout shows a loading state first and ends with data holding no profile.
  test::runLoopUntil([&] {
    return heard.size() >= 2 && heard.front().isLoading() && heard.back().hasData() &&
           !heard.back().valueOrNull()->has_value();
  });
  auto token = runTask(container_.read(tokenStoreProvider)->get());
  // Either no token is left or its access token is empty.
  EXPECT_TRUE(!token || token->accessToken.empty());
  EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(ProfileMenuTest, EntriesAreReachedWithTheArrowsAndEnterStartsOne) {
  openEntry("Profile");
  // The popover has window_ as its toplevel, so its focus is read from window_.
  Gtk::Window* popup = &window_;
  test::runLoopUntil(
      [&] { return popup->get_focus() && test::accessibleName(*popup->get_focus()) == "Profile"; });
  test::pressKey(*popup, GDK_KEY_Down);
  ASSERT_NE(popup->get_focus(), nullptr);
  EXPECT_EQ(test::accessibleName(*popup->get_focus()), "Logout");
  test::pressKey(*popup, GDK_KEY_Up);
  EXPECT_EQ(test::accessibleName(*popup->get_focus()), "Profile");
  test::pressKey(*popup, GDK_KEY_Return);
  // rfind at position 0 is a prefix check on the opened address.
  EXPECT_EQ(opener_.waitForOpened(1).rfind(std::string("https://") + build::kAuthHost, 0), 0u);
}

}  // namespace
}  // namespace velmora
