// Entry of the account and dialog tests: a private HOME, real GTK on the session's X display,
// and a gnome-keyring of this program's own on a private session bus.  The keyring is private
// because ctest runs test programs side by side and the app's keys ("accessToken", "emailKey")
// have fixed names: on a shared keyring one program's sign-in would be another's surprise.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <stdlib.h>

#include "appcore/platform/secure_storage/secure_storage.h"
#include "tests/account/private_secret_session.h"
#include "tests/account/secret_channel_host.h"
#include "tests/support/private_home.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  velmora::test::PrivateSecretSession session(
      velmora::test::PrivateSecretSession::Keyring::kUnlocked);
  setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  // The shared session connection (libsecret's) would raise SIGTERM in this process when the
  // private bus stops at the end; the bus ending is expected here.  The reference is kept so
  // the connection stays the shared one for the whole run.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "the dialog tests need an X display (scripts/with-test-session starts Xvfb)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  velmora::test::SecretChannelHost secrets;
  velmora::SecureStorage::setDefaultMessenger(secrets.messenger());
  int status = RUN_ALL_TESTS();
  velmora::SecureStorage::setDefaultMessenger(nullptr);
  return status;
}
