// Entry of the server screen tests: real GTK on the session's X display (Xvfb in scripts/test),
// a private HOME, and a stand-in xdg-open first on PATH that records the pages it is asked to
// open (no real site is reachable here).
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/private_home.h"
#include "tests/support/skip_status.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  const std::string bin = home.path() + "/bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream opener(bin + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened-pages\"\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "screen tests need an X display (scripts/test starts Xvfb)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return velmora::test::exitStatusWithSkips(RUN_ALL_TESTS());
}
