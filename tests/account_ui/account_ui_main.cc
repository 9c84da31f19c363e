// Entry of the account and dialog tests: real GTK, a keyring of this program's own, and the
// secret-store component hosted in-process on it.
#include "tests/account/secret_channel_host.h"
#include "tests/support/gtk_test_main.h"

int main(int argc, char** argv) {
  return velmora::test::runGtkTests(argc, argv, velmora::test::Keyring::kPrivate,
                                    velmora::test::runAllTestsWithSecretsInProcess);
}
