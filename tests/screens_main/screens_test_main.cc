// Entry of the screen tests: real GTK on the session's X display, a private HOME, and a
// private session bus with a gnome-keyring of this program's own, so signing in and out here
// never touches another test program's keys.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <stdlib.h>

#include "tests/support/private_home.h"
#include "tests/support/private_secret_session.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  velmora::test::PrivateSecretSession session(
      velmora::test::PrivateSecretSession::Keyring::kUnlocked);
  setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  // The shared session connection (libsecret's, dconf's) would raise SIGTERM in this process when
  // the private bus stops at the end; that ending is expected here.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "screen tests need an X display (scripts/with-test-session starts Xvfb)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
