// Entry of the screen-foundation tests: real GTK on the session's X display (Xvfb in
// scripts/test) and a private HOME, so the image cache's folder is the test's own.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/support/private_home.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "these tests need an X display (run them in scripts/with-test-session)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
