// The main screen on the real app over the sandbox: the tunnel-state layers, the speeds, the
// current-server card, the profile control and the executor that follows the settings.
#include "appcore/presentation/screen/main/main_screen.h"

#include <gtest/gtest.h>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/command/sudo_executor.h"
#include "appcore/di/account_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/presentation/navigation/app_router.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/screens_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;
using test::runTask;
using Kind = VpnState::Kind;

class MainScreenTest : public test::SandboxSuite {
 protected:
  // Starts the app and waits for the main screen with its server.
  MainScreen& openMain(test::ScreenHarness& app) {
    app.show();
    runLoopUntil([&] { return app.screen<MainScreen>() != nullptr; });
    return *app.screen<MainScreen>();
  }

  static void waitForServer(test::ScreenHarness& app) {
    runLoopUntil([&] { return app.container->read(mainViewModelProvider).hasData(); });
  }
};

// The controller's states cannot all be reached on demand (idle exists only before the first
// sync, the others need a tunnel or a refusal), so this test feeds the status provider itself.
// Everything else is the app's own: the server and its speeds come from the sandbox.
TEST_F(MainScreenTest, EachTunnelStateShowsItsLabelShieldAndSpeeds) {
  BroadcastController<VpnStatePtr> status;
  test::ScreenHarness app(
      *sandbox_, {vpnStatusProvider.overrideWith([&status](Ref&) { return status.stream(); })});
  auto added = sandbox_->addServers(
      {{{"country", "Iceland"}, {"downloadSpeed", 100.0}, {"uploadSpeed", 50.5}, {"ping", 42}}});
  app.makeCurrent(added[0]);
  MainScreen& main = openMain(app);
  waitForServer(app);

  // Before the controller's first state: no connect block, no shield, zero speeds.
  EXPECT_FALSE(main.connectBlock().get_visible());
  EXPECT_FALSE(main.shield().get_visible());
  EXPECT_EQ(main.downloadSpeed().get_text(), "\u21E90.0Mbps");
  EXPECT_EQ(main.uploadSpeed().get_text(), "\u21E70.0Mbps");

  struct Case {
    VpnStatePtr state;
    const char* label;
    bool shield;
    const char* down;
    const char* up;
  } cases[] = {
      {VpnIdle::instance(), "IDLE", false, "\u21E90.0Mbps", "\u21E70.0Mbps"},
      {VpnConnecting::instance(), "CONNECTING", false, "\u21E90.0Mbps", "\u21E70.0Mbps"},
      {VpnConnected::instance(), "CONNECTED", true, "\u21E9100.0Mbps", "\u21E750.5Mbps"},
      {VpnDisconnecting::instance(), "DISCONNECTING", false, "\u21E90.0Mbps", "\u21E70.0Mbps"},
      {VpnDisconnected::instance(), "CONNECT", false, "\u21E90.0Mbps", "\u21E70.0Mbps"},
      {VpnError::make("AUTH_FAILED"), "ERROR", false, "\u21E90.0Mbps", "\u21E70.0Mbps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    status.add(c.state);
    runLoopUntil([&] { return main.stateLabel().get_text() == c.label; });
    EXPECT_TRUE(test::onScreen(main.connectBlock()));
    EXPECT_TRUE(test::onScreen(main.connectButton()));
    EXPECT_TRUE(main.connectButton().get_sensitive()) << "enabled in every state";
    EXPECT_EQ(test::accessibleName(main.connectButton()), "Connect");
    EXPECT_EQ(main.shield().get_visible(), c.shield);
    EXPECT_EQ(main.downloadSpeed().get_text(), c.down);
    EXPECT_EQ(main.uploadSpeed().get_text(), c.up);
  }

  // A failed stream hides the block again and shows zero.
  status.add(VpnConnected::instance());
  runLoopUntil([&] { return main.shield().get_visible(); });
  status.addError(std::make_exception_ptr(std::runtime_error("stream failed")));
  runLoopUntil([&] { return !main.connectBlock().get_visible(); });
  EXPECT_FALSE(main.shield().get_visible());
  EXPECT_EQ(main.downloadSpeed().get_text(), "\u21E90.0Mbps");
}

// Shortest decimal with at least one digit after the point, straight from the server record.
TEST_F(MainScreenTest, AdvertisedSpeedsAreWrittenAsTheShortestDecimal) {
  BroadcastController<VpnStatePtr> status;
  test::ScreenHarness app(
      *sandbox_, {vpnStatusProvider.overrideWith([&status](Ref&) { return status.stream(); })});
  auto added = sandbox_->addServers({{{"downloadSpeed", 12.5}, {"uploadSpeed", 0.1}},
                                     {{"downloadSpeed", 250000.0}, {"uploadSpeed", 1.25}}});
  struct Case {
    test::SandboxJson server;
    const char* down;
    const char* up;
  } cases[] = {{added[0], "\u21E912.5Mbps", "\u21E70.1Mbps"},
               {added[1], "\u21E9250000.0Mbps", "\u21E71.25Mbps"}};
  app.makeCurrent(cases[0].server);
  MainScreen& main = openMain(app);
  waitForServer(app);
  status.add(VpnConnected::instance());
  for (const Case& c : cases) {
    app.makeCurrent(c.server);
    app.container->invalidate(mainViewModelProvider);
    runLoopUntil([&] { return main.downloadSpeed().get_text() == c.down; });
    EXPECT_EQ(main.uploadSpeed().get_text(), c.up);
  }
}

TEST_F(MainScreenTest, CardShowsTheCurrentServerOrItsPlaceholdersAndOpensTheServerList) {
  // No current server and a failing server list: the view model never holds a state.
  sandbox_->script({.method = "POST", .path = "/api/v1/servers", .status = 500, .times = 100});
  test::ScreenHarness app(*sandbox_);
  MainScreen& main = openMain(app);
  runLoopUntil([&] { return app.container->read(mainViewModelProvider).hasError(); });
  EXPECT_EQ(main.serverCard().title(), "Unknown");
  EXPECT_EQ(main.serverCard().trailing(), "\u2014");
  EXPECT_EQ(test::accessibleName(main.serverCard()), "Unknown \u2014");
  // The placeholder country is an asset, so it is drawn rather than replaced by the fallback.
  runLoopUntil([&] { return main.serverCard().imageState() != CardWidget::ImageState::loading; });
  EXPECT_EQ(main.serverCard().imageState(), CardWidget::ImageState::image);

  // A current server: its country and ping.
  sandbox_->reset();
  auto added = sandbox_->addServers({{{"country", "Portugal"}, {"ping", 42}}});
  app.makeCurrent(added[0]);
  app.container->invalidate(mainViewModelProvider);
  runLoopUntil([&] { return main.serverCard().title() == "Portugal"; });
  EXPECT_EQ(main.serverCard().trailing(), "42ms");
  EXPECT_EQ(test::accessibleName(main.serverCard()), "Portugal 42ms");

  // A rebuild that fails keeps the last server on the card.
  runTask(app.prefs->remove(kCurrentVpnServerKey));
  sandbox_->script({.method = "POST", .path = "/api/v1/servers", .status = 500, .times = 100});
  app.container->invalidate(mainViewModelProvider);
  runLoopUntil([&] { return app.container->read(mainViewModelProvider).hasError(); });
  EXPECT_EQ(main.serverCard().title(), "Portugal");
  EXPECT_EQ(main.serverCard().trailing(), "42ms");

  main.serverCard().clicked();
  EXPECT_EQ(app.router().currentLocation(), routes::kChooseServer);
  EXPECT_EQ(app.router().depth(), 2u);
}

TEST_F(MainScreenTest, ProfileControlFollowsTheProfileState) {
  test::ScreenHarness app(*sandbox_);
  // Signed in, with a slow profile answer: a spinner first, then the profile menu.
  app.signIn(*sandbox_);
  sandbox_->script({.method = "GET", .path = "/api/v1/profile", .status = {}, .delayMs = 1500});
  MainScreen& main = openMain(app);
  ASSERT_NE(main.profileControl(), nullptr);
  EXPECT_NE(dynamic_cast<Gtk::Spinner*>(main.profileControl()), nullptr);
  EXPECT_TRUE(test::onScreen(*main.profileControl()));
  runLoopUntil([&] { return app.container->read(profileProvider).hasData(); });
  ASSERT_NE(main.profileControl(), nullptr);
  EXPECT_EQ(test::accessibleName(*main.profileControl()), "Profile");

  // Signed out: the user button, at once and without asking the service.
  sandbox_->clearRequests();
  runTask(app.container->notifier(profileProvider)->logout());
  runLoopUntil([&] { return test::buttonNamed(main, "Sign in") != nullptr; });
  EXPECT_TRUE(sandbox_->requests("GET", "/api/v1/profile").empty());
  Gtk::Button* signIn = test::buttonNamed(main, "Sign in");
  EXPECT_EQ(signIn, main.profileControl());
  runLoopUntil([&] { return signIn->get_allocated_width() >= 32; });
  signIn->clicked();
  runLoopUntil([&] { return app.layers().modalCount() == 1; });

  // A failed profile request (no valid token) offers sign-in as well.
  app.container->invalidate(profileProvider);
  runLoopUntil([&] { return app.container->read(profileProvider).hasError(); });
  EXPECT_NE(test::buttonNamed(main, "Sign in"), nullptr);
}

TEST_F(MainScreenTest, ExecutorFollowsThePrivilegeMethod) {
  test::ScreenHarness app(*sandbox_);
  runTask(app.prefs->setString("linux_priv_method", "sudo"));
  openMain(app);
  auto controller = app.container->read(vpnControllerProvider);
  // The stored method arrives after start.
  runLoopUntil(
      [&] { return dynamic_cast<SudoExecutor*>(controller->executor().get()) != nullptr; });
  EXPECT_FALSE(std::static_pointer_cast<SudoExecutor>(controller->executor())->hasPassword());

  auto settings = app.container->notifier(systemSettingsProvider);
  runTask(settings->updateSettings(std::make_shared<LinuxSystemSettings>("pkexec")));
  runLoopUntil(
      [&] { return dynamic_cast<PkexecExecutor*>(controller->executor().get()) != nullptr; });

  // Back to sudo: a fresh executor without a password.
  controller->setExecutor(std::make_shared<SudoExecutor>("typed earlier"));
  runTask(settings->updateSettings(std::make_shared<LinuxSystemSettings>("sudo")));
  runLoopUntil([&] {
    auto* sudo = dynamic_cast<SudoExecutor*>(controller->executor().get());
    return sudo != nullptr && !sudo->hasPassword();
  });
}

}  // namespace
}  // namespace velmora
