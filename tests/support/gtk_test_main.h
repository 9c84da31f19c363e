// The entry of the test programs that show real GTK widgets: a private HOME, GTK on the
// session's X display and, when asked, a gnome-keyring of the program's own on a private
// session bus.  The keyring is private because ctest runs test programs side by side and the
// app's keys ("accessToken", "emailKey") have fixed names: on a shared keyring one program's
// sign-in would be another's surprise.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "tests/support/private_home.h"
#include "tests/support/private_secret_session.h"
#include "tests/support/skip_status.h"

namespace velmora::test {

enum class Keyring { kSessions, kPrivate };

// Runs `run` (all tests by default) once GTK is up; the program's exit status, which tells
// ctest when a test was skipped.
inline int runGtkTests(
    int argc, char** argv, Keyring keyring,
    const std::function<int()>& run = [] { return RUN_ALL_TESTS(); }) {
  testing::InitGoogleTest(&argc, argv);
  PrivateHome home;
  std::optional<PrivateSecretSession> session;
  if (keyring == Keyring::kPrivate) {
    session.emplace(PrivateSecretSession::Keyring::kUnlocked);
    // Also keeps the process alive when that bus stops at the end.
    session->becomeSessionBus();
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s needs an X display (scripts/with-test-session starts Xvfb)\n",
                 argc > 0 ? argv[0] : "this test program");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return exitStatusWithSkips(run());
}

}  // namespace velmora::test
