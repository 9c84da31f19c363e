// Entry of the keyring tests: a private HOME, and a private session bus with a gnome-keyring of
// this program's own, so no other test program can see or wipe our keys.  A child started by
// the unavailable-keyring test keeps the bus its parent chose for it instead.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "tests/support/private_home.h"
#include "tests/support/private_secret_session.h"
#include "tests/support/skip_status.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velmora::test::PrivateHome home;
  std::optional<velmora::test::PrivateSecretSession> session;
  if (getenv("VELMORA_KEYRING_CHILD") == nullptr) {
    session.emplace(velmora::test::PrivateSecretSession::Keyring::kUnlocked);
    session->becomeSessionBus();
  }
  return velmora::test::exitStatusWithSkips(RUN_ALL_TESTS());
}
