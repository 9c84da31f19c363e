// The splash screen on the real app: the start-up check against the sandbox decides between
// the main screen, the update notice and the error notice; the logo pulses with the clock.
#include "appcore/presentation/screen/splash/splash_screen.h"

#include <gtest/gtest.h>

#include "appcore/di/splash_providers.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/util/navigation_utils.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/screens_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;

class SplashScreenTest : public test::SandboxSuite {
 protected:
  void settings(bool showUpdate, const std::string& url = "https://velmora.test/download") {
    sandbox_->setSettings({{"current_version", "1.5.10"},
                           {"current_version_code", "1510"},
                           {"current_version_url", url},
                           {"type", "linux"},
                           {"show_update_dialog", showUpdate}});
  }

  // Counts every navigation of the run's router from now on.
  void countNavigations(test::ScreenHarness& app) {
    app.router().signalNavigated().connect(
        [this](const std::string& to) { visited_.push_back(to); });
  }

  std::vector<std::string> visited_;
};

TEST_F(SplashScreenTest, WithoutTheUpdateFlagTheMainScreenReplacesTheSplashOnce) {
  for (bool flagMissing : {false, true}) {
    SCOPED_TRACE(flagMissing ? "flag missing" : "flag false");
    visited_.clear();
    if (flagMissing) {
      sandbox_->setSettings({{"current_version", "1.5.10"},
                             {"current_version_code", "1510"},
                             {"current_version_url", "https://velmora.test/download"},
                             {"type", "linux"}});
    } else {
      settings(false);
    }
    test::ScreenHarness app(*sandbox_);
    app.show();
    countNavigations(app);
    ASSERT_NE(app.screen<SplashScreen>(), nullptr);
    runLoopUntil([&] { return app.router().currentLocation() == routes::kMain; });
    EXPECT_EQ(app.router().depth(), 1u);
    EXPECT_EQ(app.layers().modalCount(), 0u);
    // The check asked the service once, with the app's headers.
    auto asked = sandbox_->requests("GET", "/api/v1/settings");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].header("X-APP-VERSION").has_value());

    // A later value of the view model (it lives for the whole run) navigates no more.
    app.container->notifier(splashViewModelProvider)
        ->setState(AsyncValue<SplashState>::data(SplashDataState{}));
    runLoopFor(100ms);
    EXPECT_EQ(visited_, std::vector<std::string>{routes::kMain});
    sandbox_->clearRequests();
  }
}

TEST_F(SplashScreenTest, UpdateNoticeOpensTheWebAddressAndContinueLeadsToTheMainScreenOnce) {
  settings(true, "https://velmora.test/download/linux");
  test::RecordingBrowser browser;
  test::ScreenHarness app(*sandbox_);
  app.show();
  countNavigations(app);
  runLoopUntil([&] { return app.layers().modalCount() == 1; });
  EXPECT_TRUE(test::showsLabel(app.layers(), "Version: 1510"));
  EXPECT_EQ(app.router().currentLocation(), routes::kSplash);

  Gtk::Button* update = test::buttonNamed(app.layers(), "Update");
  ASSERT_NE(update, nullptr);
  update->clicked();
  runLoopUntil([&] { return browser.opened().size() == 1; });
  EXPECT_EQ(browser.opened()[0], "https://velmora.test/download/linux");
  EXPECT_EQ(app.layers().modalCount(), 1u);
  EXPECT_EQ(app.router().currentLocation(), routes::kSplash);

  Gtk::Button* cont = test::buttonNamed(app.layers(), "Continue");
  ASSERT_NE(cont, nullptr);
  cont->clicked();
  runLoopUntil([&] { return app.router().currentLocation() == routes::kMain; });
  EXPECT_EQ(app.layers().modalCount(), 0u);
  // A second value with the notice again after the hand-over shows nothing and goes nowhere.
  AppConfig config;
  config.showUpdateDialog = true;
  app.container->notifier(splashViewModelProvider)
      ->setState(AsyncValue<SplashState>::data(SplashDataWithWarningState{config}));
  runLoopFor(100ms);
  EXPECT_EQ(app.layers().modalCount(), 0u);
  EXPECT_EQ(visited_, std::vector<std::string>{routes::kMain});
}

// The address comes from the service: only a web page goes to the browser.
TEST_F(SplashScreenTest, UpdateAddressThatIsNoWebPageIsNotOpened) {
  settings(true, "file:///etc/passwd");
  test::RecordingBrowser browser;
  test::ScreenHarness app(*sandbox_);
  app.show();
  runLoopUntil([&] { return app.layers().modalCount() == 1; });
  Gtk::Button* update = test::buttonNamed(app.layers(), "Update");
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(update->get_sensitive());
  update->clicked();
  // A launch starts xdg-open from the click on.  An address of our own opened after the click,
  // through the same opener, is recorded once every opener this process started has ended:
  // the update address would be recorded by then.
  const std::string marker = "https://velmora.test/after-the-click";
  test::runTask(NavigationUtils::openBrowser(marker));
  browser.waitForOpenersToEnd();
  EXPECT_EQ(browser.opened(), std::vector<std::string>{marker});
  EXPECT_EQ(app.layers().modalCount(), 1u);
}

TEST_F(SplashScreenTest, FailedCheckShowsTheErrorNoticeAndTheSplashStays) {
  sandbox_->script({.method = "GET",
                    .path = "/api/v1/settings",
                    .status = 500,
                    .body = {{"message", "maintenance"}}});
  test::ScreenHarness app(*sandbox_);
  app.show();
  countNavigations(app);
  runLoopUntil([&] { return !app.layers().noticeText().empty(); });
  auto state = app.container->read(splashViewModelProvider);
  ASSERT_TRUE(state.hasError());
  EXPECT_EQ(app.layers().noticeText(), "Error: " + describeError(state.errorOrNull()));
  EXPECT_NE(app.layers().noticeText().find("HttpFailure"), std::string::npos);
  EXPECT_NE(app.layers().noticeText().find("500"), std::string::npos);
  runLoopFor(200ms);
  EXPECT_EQ(app.router().currentLocation(), routes::kSplash);
  EXPECT_TRUE(visited_.empty());
  EXPECT_EQ(sandbox_->requests("GET", "/api/v1/settings").size(), 1u);  // no retry
}

// Up for 3 seconds, down for 3, eased at both ends; the phase comes from the clock, and the
// frame clock drives it only while the splash is on view.
TEST_F(SplashScreenTest, LogoPulsesWithTheClockOnlyWhileShown) {
  sandbox_->script({.method = "GET", .path = "/api/v1/settings", .status = {}, .delayMs = 60000});
  test::ScreenHarness app(*sandbox_);
  app.show();
  SplashScreen* splash = app.screen<SplashScreen>();
  ASSERT_NE(splash, nullptr);
  PulseImageWidget& logo = splash->logo();
  auto scaleBecomes = [&](double low, double high) {
    runLoopUntil([&] { return logo.scale() >= low && logo.scale() <= high; }, 5s);
  };
  struct Step {
    std::chrono::milliseconds advance;
    double low, high;
    const char* when;
  } steps[] = {
      {0ms, 0.9, 0.9 + 1e-9, "start: smallest"},
      // A quarter of the way up: eased, so well below the linear 0.95.
      {750ms, 0.920, 0.930, "0.75 s"},
      {750ms, 1.0 - 1e-9, 1.0 + 1e-9, "1.5 s: half way"},
      {1500ms, 1.1 - 1e-9, 1.1 + 1e-9, "3 s: largest"},
      {1500ms, 1.0 - 1e-9, 1.0 + 1e-9, "4.5 s: half way back"},
      {1500ms, 0.9, 0.9 + 1e-9, "6 s: smallest again"},
      {3000ms, 1.1 - 1e-9, 1.1 + 1e-9, "9 s: largest again"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.when);
    app.clock->advance(step.advance);
    scaleBecomes(step.low, step.high);
  }
  EXPECT_EQ(logo.get_allocated_width(), SplashScreen::kLogoSize);
  EXPECT_EQ(logo.get_allocated_height(), SplashScreen::kLogoSize);

  app.window->hide();
  app.clock->advance(1500ms);
  runLoopFor(200ms);
  EXPECT_NEAR(logo.scale(), 1.1, 1e-9) << "no frames while the splash is not shown";
  app.window->show();
  scaleBecomes(1.0 - 1e-9, 1.0 + 1e-9);
}

}  // namespace
}  // namespace velmora
