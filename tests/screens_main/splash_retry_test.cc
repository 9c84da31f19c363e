// The splash after a failed start-up check: "Try again" runs the check again in the order of
// the first one (settings, the update notice, the main screen), and the network monitor's news
// that the network is back starts a short series of tries of its own, each later than the one
// before.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "appcore/di/storage_providers.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/splash/splash_auto_retry.h"
#include "appcore/presentation/screen/splash/splash_screen.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/screens_test_support.h"
#include "tests/screens_servers/shot.h"
#include "tests/support/synthetic_keys.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;

// The process's own network monitor telling its listeners that the network changed.  The
// machine's network cannot be taken away and brought back under a test, so the test emits the
// monitor's signal itself, as GIO does when the kernel's routes change.
void networkChanged(bool available) {
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed",
                        available ? TRUE : FALSE);
}

class SplashRetryTest : public test::SandboxSuite {
 protected:
  void refuseSettings(int times) {
    sandbox_->script({.method = "GET",
                      .path = "/api/v1/settings",
                      .status = 503,
                      .body = {{"message", "maintenance"}},
                      .times = times});
  }
  // The program's keyring may hold a token of an earlier test that the reset sandbox no longer
  // knows: its refusal would come before the scripted one.
  static void signOut(test::ScreenHarness& app) {
    test::runTask(app.container->read(tokenStoreProvider)->clear());
  }
  size_t settingsRequests() { return sandbox_->requests("GET", "/api/v1/settings").size(); }
};

TEST_F(SplashRetryTest, TryAgainRunsTheCheckAgainAndKeepsItsOrder) {
  refuseSettings(1);
  sandbox_->setSettings({{"current_version", "1.5.10"},
                         {"current_version_code", "1510"},
                         {"current_version_url", "https://velmora.test/download"},
                         {"type", "linux"},
                         {"show_update_dialog", true}});
  test::ScreenHarness app(*sandbox_);
  signOut(app);
  app.show();
  SplashScreen* splash = app.screen<SplashScreen>();
  ASSERT_NE(splash, nullptr);
  runLoopUntil([&] { return splash->showsFailure(); });
  EXPECT_EQ(app.layers().noticeText().rfind("Error: ", 0), 0u) << app.layers().noticeText();
  EXPECT_TRUE(test::showsLabel(app.layers(), SplashScreen::kFailureText));
  EXPECT_TRUE(test::showsLabel(app.layers(), SplashScreen::kFailureHint));
  Gtk::Button& tryAgain = splash->tryAgainButton();
  EXPECT_TRUE(test::onScreen(tryAgain));
  EXPECT_EQ(test::accessibleName(tryAgain), "Try again");
  EXPECT_TRUE(tryAgain.is_focus()) << "Enter tries again at once";
  runLoopFor(300ms);
  test::saveShot(*app.window, "splash-try-again");
  EXPECT_EQ(app.router().currentLocation(), routes::kSplash);

  // From the keyboard: Enter on the focused "Try again".
  test::pressKey(*app.window, GDK_KEY_Return);
  // The settings again, then the update notice before the main screen, as at the start.
  runLoopUntil([&] { return app.layers().modalCount() == 1; });
  EXPECT_FALSE(splash->showsFailure());
  EXPECT_EQ(app.router().currentLocation(), routes::kSplash);
  EXPECT_TRUE(test::showsLabel(app.layers(), "Version: 1510"));
  Gtk::Button* cont = test::buttonNamed(app.layers(), "Continue");
  ASSERT_NE(cont, nullptr);
  cont->clicked();
  runLoopUntil([&] { return app.router().currentLocation() == routes::kMain; });
  EXPECT_EQ(settingsRequests(), 2u);
}

// Each return of the network starts a series of at most five tries, 1, 2, 4, 8 and 16 seconds
// apart; the network going away ends a series; a new return starts a new one.
TEST_F(SplashRetryTest, TheNetworkComingBackStartsABoundedSeriesOfTries) {
  refuseSettings(8);
  test::ScreenHarness app(*sandbox_);
  signOut(app);
  app.show();
  SplashScreen* splash = app.screen<SplashScreen>();
  ASSERT_NE(splash, nullptr);
  runLoopUntil([&] { return splash->showsFailure(); });
  app.clock->advance(60s);
  EXPECT_TRUE(splash->showsFailure()) << "no try without news from the network";

  int tries = 0;
  // Advances the clock to just before the try that is due after `delay`, then onto it.
  auto expectTryAfter = [&](std::chrono::milliseconds delay) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    app.clock->advance(delay - 1ms);
    EXPECT_TRUE(splash->showsFailure()) << "not yet";
    app.clock->advance(1ms);
    EXPECT_FALSE(splash->showsFailure()) << "the try runs";
    ++tries;
    runLoopUntil([&] { return splash->showsFailure() || !app.screen<SplashScreen>(); });
  };

  networkChanged(true);
  expectTryAfter(1000ms);
  networkChanged(true);  // more news while a series runs changes nothing
  expectTryAfter(2000ms);
  networkChanged(false);
  app.clock->advance(120s);
  EXPECT_TRUE(splash->showsFailure()) << "no tries while the network is gone";

  networkChanged(true);
  for (auto delay : {1000ms, 2000ms, 4000ms, 8000ms, 16000ms}) expectTryAfter(delay);
  app.clock->advance(600s);
  EXPECT_TRUE(splash->showsFailure()) << "five tries, then the series ends";
  EXPECT_EQ(settingsRequests(), static_cast<size_t>(1 + tries));
  EXPECT_EQ(tries, 7);

  // The eighth refusal is spent: the next return of the network gets through.
  networkChanged(true);
  app.clock->advance(1000ms);
  runLoopUntil([&] { return app.router().currentLocation() == routes::kMain; });
  EXPECT_EQ(settingsRequests(), 9u);
}

TEST(SplashAutoRetryDelays, DoubleFromOneSecondUpToSixteen) {
  EXPECT_EQ(SplashAutoRetry::delayAfter(0), 1000ms);
  EXPECT_EQ(SplashAutoRetry::delayAfter(1), 2000ms);
  EXPECT_EQ(SplashAutoRetry::delayAfter(4), 16000ms);
  EXPECT_EQ(SplashAutoRetry::delayAfter(40), 16000ms);
}

}  // namespace
}  // namespace velmora
