// Entry of the shell tests: real GTK on the session's X display (Xvfb in scripts/test).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/support/private_home.h"
#include "tests/support/skip_status.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "shell tests need an X display (scripts/test starts Xvfb)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return velmora::test::exitStatusWithSkips(RUN_ALL_TESTS());
}
