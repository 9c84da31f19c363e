// A configuration download that the service refuses with 401 after the token refresh failed:
// the user is signed out, the sign-in dialog says why, and signing in carries on with the
// connect.  The service is the sandbox over real HTTPS, the keyring is real; OpenVPN's start
// goes to a stand-in pkexec (a real one needs polkit and an agent) that records it and ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "appcore/di/account_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/main_shots.h"
#include "tests/screens_main/screens_test_support.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;
using test::runTask;

class SessionEndedTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    test::writeScript(bin_.file("pkexec"), "printf '%s\\n' \"$@\" > '" + started() + "'");
  }
  std::string started() const { return dir_.file("started"); }

  test::TempDir dir_{"velmora-session"};
  test::TempDir bin_{"velmora-session-bin"};
  test::ScopedPath path_{bin_.path() + ":" + (g_getenv("PATH") ? g_getenv("PATH") : "")};
};

TEST_F(SessionEndedTest, TheSignInDialogSaysWhyAndSigningInGoesOnWithTheConnect) {
  struct Case {
    const char* name;
    bool signedIn;
    const char* notice;
    size_t refreshes;
  } cases[] = {
      // The token has expired and the service refuses to refresh it.
      {"the session ended", true, "Your session has ended. Please sign in again.", 1},
      // Signed out all along: the refresh of an empty token is refused as well.
      {"never signed in", false, "Please sign in to connect.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_->reset();
    sandbox_->clearRequests();
    std::filesystem::remove(started());
    test::ScreenHarness app(*sandbox_);
    // Nothing of an earlier test's sign-in stays in the program's keyring.
    runTask(app.container->read(tokenStoreProvider)->clear());
    if (c.signedIn) app.signIn(*sandbox_);
    const test::SandboxJson server = sandbox_->server(1);
    app.makeCurrent(server);
    runTask(app.prefs->setString("linux_priv_method", "pkexec"));
    app.show();
    runLoopUntil([&] { return app.screen<MainScreen>() != nullptr; });
    MainScreen& main = *app.screen<MainScreen>();
    runLoopUntil([&] {
      return main.stateLabel().get_text() == "CONNECT" &&
             app.container->read(mainViewModelProvider).hasData() &&
             !app.container->read(profileProvider).isLoading() &&
             app.container->read(systemSettingsProvider).hasData();
    });
    runLoopFor(50ms);  // the settings' executor is in place
    ASSERT_EQ(test::accessibleName(*main.profileControl()), c.signedIn ? "Profile" : "Sign in");
    if (c.signedIn) {
      sandbox_->expireTokens();
      sandbox_->script(
          {.method = "POST", .path = "/api/oauth/token/refresh", .status = 401, .times = 5});
    }

    sandbox_->clearRequests();
    main.connectButton().clicked();
    runLoopUntil([&] { return app.layers().modalCount() == 1; });
    auto dialogs = test::findAll<AuthDialog>(app.layers());
    ASSERT_EQ(dialogs.size(), 1u);
    AuthDialog& dialog = *dialogs.front();
    runLoopUntil([&] { return dialog.get_mapped(); });
    EXPECT_TRUE(test::showsLabel(dialog, c.notice));
    EXPECT_FALSE(
        test::showsLabel(app.layers(),
                         "Your version is not supported. Please update to the latest version[code: "
                         "401]"));
    EXPECT_EQ(sandbox_->requests("POST", "/api/oauth/token/refresh").size(), c.refreshes);
    // Signed out: the top bar offers sign-in.
    runLoopUntil([&] { return test::accessibleName(*main.profileControl()) == "Sign in"; });
    if (c.signedIn) test::saveShot(app, "session_ended");
    EXPECT_FALSE(g_file_test(started().c_str(), G_FILE_TEST_EXISTS));

    // Signing in carries on with the connect: the configuration comes with the new token and
    // OpenVPN is started with it.
    runLoopFor(100ms);  // the dialog's own fill-in of the saved e-mail address is done
    auto entries = test::findAll<Gtk::Entry>(dialog);
    Gtk::Entry* email = nullptr;
    Gtk::Entry* password = nullptr;
    for (auto* e : entries) {
      if (test::accessibleName(*e) == "Email") email = e;
      if (test::accessibleName(*e) == "Password") password = e;
    }
    ASSERT_NE(email, nullptr);
    ASSERT_NE(password, nullptr);
    email->set_text(sandbox_->email());
    password->set_text(sandbox_->password());
    Gtk::Button* signIn = test::buttonNamed(dialog, "Sign in");
    ASSERT_NE(signIn, nullptr);
    signIn->clicked();
    runLoopUntil([&] { return app.layers().modalCount() == 0; });
    runLoopUntil([&] { return g_file_test(started().c_str(), G_FILE_TEST_EXISTS); });
    const std::string url = server["vpnConfigUrl"].get<std::string>();
    auto downloads = sandbox_->requests("GET", url.substr(url.find("/api/")));
    ASSERT_EQ(downloads.size(), 2u);
    auto token = runTask(app.container->read(tokenStoreProvider)->get());
    ASSERT_TRUE(token && !token->accessToken.empty());
    EXPECT_EQ(downloads.back().header("Authorization"), "Bearer " + token->accessToken);
    runLoopUntil([&] { return test::accessibleName(*main.profileControl()) == "Profile"; });
  }
}

}  // namespace
}  // namespace velmora
