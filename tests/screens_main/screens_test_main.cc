// Entry of the splash and main screen tests: real GTK and a keyring of this program's own, so
// signing in and out here never touches another test program's keys.
#include "tests/support/gtk_test_main.h"

int main(int argc, char** argv) {
  return velmora::test::runGtkTests(argc, argv, velmora::test::Keyring::kPrivate);
}
