// Entry of the menu and settings screen tests: real GTK, and the secret-store component hosted
// in-process on the session's keyring.
#include "tests/account/secret_channel_host.h"
#include "tests/support/gtk_test_main.h"

int main(int argc, char** argv) {
  return velmora::test::runGtkTests(argc, argv, velmora::test::Keyring::kSessions,
                                    velmora::test::runAllTestsWithSecretsInProcess);
}
