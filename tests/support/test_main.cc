// Test entry point: every test program runs with its own HOME and XDG folders, so parallel
// runs share no preferences file, documents folder or cache.  The session's D-Bus bus and
// X display are kept.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/private_home.h"
#include "tests/support/skip_status.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  return velmora::test::exitStatusWithSkips(RUN_ALL_TESTS());
}
