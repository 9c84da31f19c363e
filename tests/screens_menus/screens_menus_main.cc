// Entry of the menu and settings screen tests: a private HOME, real GTK on the session's X
// display, and the secret-store component hosted in-process on the session's keyring.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "appcore/platform/secure_storage/secure_storage.h"
#include "tests/account/secret_channel_host.h"
#include "tests/support/private_home.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "screen tests need an X display (scripts/with-test-session starts Xvfb)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  velmora::test::SecretChannelHost secrets;
  velmora::SecureStorage::setDefaultMessenger(secrets.messenger());
  int status = RUN_ALL_TESTS();
  velmora::SecureStorage::setDefaultMessenger(nullptr);
  return status;
}
