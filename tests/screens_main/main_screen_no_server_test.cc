// Without a current server the main screen says why and leads to the server list: the first
// page failed, held no free server, or the stored entry could not be read.  The big button
// never takes a click without an answer: with no server it opens the list, and a click while
// the server still loads goes on once it has loaded.
#include <gtest/gtest.h>

#include "appcore/di/storage_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/main_shots.h"
#include "tests/screens_main/screens_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopUntil;
using test::runTask;

class MainScreenNoServerTest : public test::SandboxSuite {
 protected:
  // The program's keyring may still hold a token of an earlier test, which the reset sandbox
  // no longer knows.
  static void signOut(test::ScreenHarness& app) {
    runTask(app.container->read(tokenStoreProvider)->clear());
  }

  static MainScreen& openMain(test::ScreenHarness& app) {
    app.show();
    runLoopUntil([&] { return app.screen<MainScreen>() != nullptr; });
    MainScreen& main = *app.screen<MainScreen>();
    runLoopUntil([&] { return test::onScreen(main.connectButton()); });
    return main;
  }

  // A first page as the service would send it, holding these records.
  static test::SandboxJson page(const test::SandboxJson& servers) {
    return {{"hasMorePage", false},
            {"totalCount", servers.size()},
            {"onPage", servers.size()},
            {"servers", servers}};
  }

  // The seeded servers that nobody may use without signing in or buying them.
  static test::SandboxJson notFree() {
    test::SandboxJson list = test::SandboxJson::array();
    for (const auto& s : sandbox_->servers()) {
      if (s["onlyAuth"].get<bool>() || s["type"] == "PREMIUM") list.push_back(s);
    }
    return list;
  }
};

TEST_F(MainScreenNoServerTest, SaysWhyAndLeadsToTheServerList) {
  struct Case {
    const char* name;
    std::function<void(test::ScreenHarness&)> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"the first page failed",
       [](test::ScreenHarness&) {
         sandbox_->script({.method = "POST", .path = "/api/v1/servers", .status = 500});
       },
       "The server list could not be loaded."},
      {"no free server on the first page",
       [](test::ScreenHarness&) {
         sandbox_->script({.method = "POST", .path = "/api/v1/servers", .body = page(notFree())});
       },
       "The server list holds no free server."},
      {"an empty first page",
       [](test::ScreenHarness&) {
         sandbox_->script({.method = "POST",
                           .path = "/api/v1/servers",
                           .body = page(test::SandboxJson::array())});
       },
       "The server list holds no free server."},
      {"an unreadable stored server",
       [](test::ScreenHarness& app) {
         runTask(app.prefs->setString(kCurrentVpnServerKey, "{\"id\": \"not a server\""));
       },
       "The saved server could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_->reset();
    test::ScreenHarness app(*sandbox_);
    signOut(app);
    c.arrange(app);
    MainScreen& main = openMain(app);
    runLoopUntil([&] { return app.container->read(mainViewModelProvider).hasError(); });
    runLoopUntil([&] { return test::onScreen(main.serverProblem()); });
    EXPECT_EQ(main.serverProblemText().get_text(), c.reason);
    EXPECT_TRUE(test::onScreen(main.chooseServerButton()));
    EXPECT_EQ(test::accessibleName(main.chooseServerButton()), "Choose a server");
    EXPECT_EQ(main.serverCard().title(), "Unknown");
    if (std::string(c.name) == "the first page failed") {
      test::saveShot(app, "main_no_server");
    }

    // The big button answers with the server list, and so does the way under the card.
    main.connectButton().clicked();
    runLoopUntil([&] { return app.router().currentLocation() == routes::kChooseServer; });
    EXPECT_EQ(app.router().depth(), 2u);
    app.router().pop();
    runLoopUntil([&] { return app.router().depth() == 1u; });
    main.chooseServerButton().clicked();
    runLoopUntil([&] { return app.router().currentLocation() == routes::kChooseServer; });
    EXPECT_EQ(sandbox_->requests("GET", "/api/v1/config/1.ovpn").size(), 0u);
  }
}

// A click before the server has loaded is held, shown, and carried out once it has loaded.
TEST_F(MainScreenNoServerTest, AClickWhileTheServerLoadsGoesOnOnceItHasLoaded) {
  sandbox_->script(
      {.method = "POST", .path = "/api/v1/servers", .status = std::nullopt, .delayMs = 2000});
  test::ScreenHarness app(*sandbox_);
  signOut(app);
  MainScreen& main = openMain(app);
  ASSERT_TRUE(app.container->read(mainViewModelProvider).isLoading());
  main.connectButton().clicked();
  EXPECT_TRUE(test::onScreen(main.serverProblem()));
  EXPECT_EQ(main.serverProblemText().get_text(), "Looking for a server\u2026");
  EXPECT_FALSE(test::onScreen(main.chooseServerButton()));

  runLoopUntil([&] { return app.container->read(mainViewModelProvider).hasData(); });
  const std::string url =
      app.container->read(mainViewModelProvider).requireValue().server->vpnConfigUrl;
  const std::string path = url.substr(url.find("/api/"));
  runLoopUntil([&] { return !sandbox_->requests("GET", path).empty(); });
  // Signed out, the download is refused: the screen answers by asking to sign in.
  runLoopUntil([&] { return app.layers().modalCount() == 1; });
  EXPECT_FALSE(test::onScreen(main.serverProblem()));
  EXPECT_EQ(app.router().depth(), 1u);
}

}  // namespace
}  // namespace velmora
