// A logout that the keyring refuses: the real keyring of this test program has its collection
// locked (as a screen lock or the user would), so forgetting the token fails.  The top bar must
// not keep a spinner: the user stays signed in and is told the sign-out failed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "appcore/di/account_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/presentation/dialog/dialog_card.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/main_shots.h"
#include "tests/screens_main/screens_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopUntil;
using test::runTask;

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";

GVariant* callSecrets(const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) throw std::runtime_error(error->message);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kSecrets, kSecretsPath, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string what = std::string(method) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(what);
  }
  return reply;
}

// Locks the keyring's default collection for the object's lifetime.  Unlocking without a
// prompt goes through gnome-keyring's own interface with the login keyring's password, the
// one the test session unlocked it with.
class LockedKeyring {
 public:
  LockedKeyring() {
    const char* collections[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
    g_variant_unref(
        callSecrets("org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", collections)));
  }
  ~LockedKeyring() {
    try {
      GVariant* opened = callSecrets("org.freedesktop.Secret.Service", "OpenSession",
                                     g_variant_new("(sv)", "plain", g_variant_new_string("")));
      GVariant* output = nullptr;
      const char* session = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      static const char kPassword[] = "velmora-test";
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1),
          "text/plain");
      g_variant_unref(callSecrets(
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret)));
      g_variant_unref(output);
      g_variant_unref(opened);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the keyring could not be unlocked again: " << e.what();
    }
  }
  LockedKeyring(const LockedKeyring&) = delete;
  LockedKeyring& operator=(const LockedKeyring&) = delete;
};

class LogoutFailureTest : public test::SandboxSuite {};

TEST_F(LogoutFailureTest, ARefusingKeyringKeepsTheUserSignedInAndSaysSo) {
  test::ScreenHarness app(*sandbox_);
  app.signIn(*sandbox_);
  const std::string accessToken =
      runTask(app.container->read(tokenStoreProvider)->get())->accessToken;
  app.show();
  runLoopUntil([&] { return app.screen<MainScreen>() != nullptr; });
  MainScreen& main = *app.screen<MainScreen>();
  runLoopUntil([&] {
    return main.profileControl() != nullptr &&
           test::accessibleName(*main.profileControl()) == "Profile";
  });

  {
    LockedKeyring locked;
    // The profile menu's entry, as a person picks it: the avatar, then "Logout".
    auto* avatar = dynamic_cast<Gtk::Button*>(main.profileControl());
    ASSERT_NE(avatar, nullptr);
    avatar->clicked();
    Gtk::Button* logout = nullptr;
    runLoopUntil([&] {
      auto found = test::findAll<Gtk::Button>(*app.window, [](Gtk::Button& b) {
        return test::onScreen(b) && test::accessibleName(b) == "Logout";
      });
      logout = found.empty() ? nullptr : found.front();
      return logout != nullptr;
    });
    logout->clicked();

    runLoopUntil([&] { return app.layers().modalCount() == 1; });
    auto cards = test::findAll<DialogCard>(app.layers(), [](DialogCard& c) { return c.isOpen(); });
    ASSERT_EQ(cards.size(), 1u);
    DialogCard& card = *cards.front();
    runLoopUntil([&] { return card.get_mapped(); });
    EXPECT_EQ(card.title(), "Error");
    EXPECT_TRUE(test::showsLabel(card, "Signing out failed. You are still signed in."));
    // No spinner: the profile menu is back, and the state says signed in.
    runLoopUntil([&] { return test::accessibleName(*main.profileControl()) == "Profile"; });
    EXPECT_EQ(dynamic_cast<Gtk::Spinner*>(main.profileControl()), nullptr);
    auto profile = app.container->read(profileProvider);
    ASSERT_TRUE(profile.hasData());
    EXPECT_TRUE(profile.requireValue().has_value());
    test::saveShot(app, "logout_failed");
    Gtk::Button* ok = test::buttonNamed(card, "OK");
    ASSERT_NE(ok, nullptr);
    ok->clicked();
    runLoopUntil([&] { return app.layers().modalCount() == 0; });
  }
  // The token is still there: the user is signed in, as the screen says.
  auto token = runTask(app.container->read(tokenStoreProvider)->get());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->accessToken, accessToken);
}

}  // namespace
}  // namespace velmora
