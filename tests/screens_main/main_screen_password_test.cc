// Refused elevation on the main screen: the password dialog (driven through its own buttons in
// the window's modal layer) gives the controller a new executor and retries once; Cancel or an
// empty entry stops.  Other tunnel failures go to the error presentation.
#include <gtest/gtest.h>
#include <unistd.h>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/command/sudo_executor.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "tests/sandbox/sandbox_suite.h"
#include "tests/screens_main/screens_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;
using test::runTask;

class MainScreenPasswordTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    server_ = sandbox_->server(1);
    // The retry's download is refused, so a retry shows as one request and starts no tunnel.
    const std::string url = server_["vpnConfigUrl"].get<std::string>();
    configPath_ = url.substr(url.find("/api/"));
    sandbox_->script({.method = "GET", .path = configPath_, .status = 404, .times = 100});
  }

  MainScreen& openMain(test::ScreenHarness& app, const std::string& method) {
    runTask(app.prefs->setString("linux_priv_method", method));
    app.makeCurrent(server_);
    app.show();
    runLoopUntil([&] { return app.screen<MainScreen>() != nullptr; });
    runLoopUntil([&] { return app.container->read(mainViewModelProvider).hasData(); });
    runLoopUntil([&] { return app.container->read(systemSettingsProvider).hasData(); });
    runLoopFor(50ms);
    return *app.screen<MainScreen>();
  }

  // The main view model publishes a refusal, as it does when the controller reports one.
  static void publishRefusal(test::ScreenHarness& app, std::exception_ptr refusal) {
    auto vm = app.container->notifier(mainViewModelProvider);
    MainScreenState now = app.container->read(mainViewModelProvider).requireValue();
    vm->setState(AsyncValue<MainScreenState>::data(
        now.copyWith(VpnError::make("sudo: no password was provided", refusal))));
  }

  // Types into the open password dialog and presses one of its buttons.
  static void answerDialog(test::ScreenHarness& app, const std::string& text,
                           const std::string& button) {
    runLoopUntil([&] { return app.layers().modalCount() == 1; });
    EXPECT_TRUE(test::showsLabel(app.layers(), "Enter sudo password") ||
                !test::findAll<Gtk::Widget>(app.layers(), [](Gtk::Widget& w) {
                   return test::accessibleName(w) == "Enter sudo password";
                 }).empty());
    auto entries =
        test::findAll<Gtk::Entry>(app.layers(), [](Gtk::Entry& e) { return test::onScreen(e); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0]->get_visibility()) << "the password is shown as dots";
    entries[0]->set_text(text);
    Gtk::Button* press = test::buttonNamed(app.layers(), button);
    ASSERT_NE(press, nullptr) << button;
    press->clicked();
    runLoopUntil([&] { return app.layers().modalCount() == 0; });
  }

  size_t downloads() { return sandbox_->requests("GET", configPath_).size(); }

  // What the executor feeds to the command it starts, read back through real sudo as root
  // (sudo asks root for no password, so the line reaches the command).
  static std::string fedLine(const CommandExecutorPtr& executor) {
    auto process = runTask(executor->start("/bin/cat", {}));
    std::string line;
    auto sub = process->listenStdout([&](const std::string& l) { line = l; });
    runTask(process->exitCode());
    return line;
  }

  test::SandboxJson server_;
  std::string configPath_;
};

TEST_F(MainScreenPasswordTest, SudoGetsAnExecutorHoldingExactlyTheTextAndRetriesOnce) {
  test::ScreenHarness app(*sandbox_);
  openMain(app, "sudo");
  auto controller = app.container->read(vpnControllerProvider);
  publishRefusal(app, std::make_exception_ptr(VpnConnectNotPermittedException()));
  const std::string typed = "  p\u00e4ss word ";  // blanks count, nothing is trimmed
  answerDialog(app, typed, "OK");
  auto* sudo = dynamic_cast<SudoExecutor*>(controller->executor().get());
  ASSERT_NE(sudo, nullptr);
  EXPECT_TRUE(sudo->hasPassword());
  if (geteuid() == 0) {
    EXPECT_EQ(fedLine(controller->executor()), typed);
  }
  // The retry connects again: one download, refused, which the error presentation shows.
  runLoopUntil([&] { return downloads() == 1; });
  runLoopUntil([&] { return !app.layers().noticeText().empty() || app.layers().modalCount() > 0; });
  runLoopFor(300ms);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(MainScreenPasswordTest, PkexecGetsAFreshPkexecExecutorAndRetries) {
  test::ScreenHarness app(*sandbox_);
  openMain(app, "pkexec");
  auto controller = app.container->read(vpnControllerProvider);
  runLoopUntil(
      [&] { return dynamic_cast<PkexecExecutor*>(controller->executor().get()) != nullptr; });
  CommandExecutorPtr before = controller->executor();
  publishRefusal(app, std::make_exception_ptr(VpnDisconnectNotPermittedException()));
  answerDialog(app, "go ahead", "OK");
  EXPECT_NE(dynamic_cast<PkexecExecutor*>(controller->executor().get()), nullptr);
  EXPECT_NE(controller->executor(), before);
  runLoopUntil([&] { return downloads() == 1; });
}

TEST_F(MainScreenPasswordTest, CancelOrAnEmptyEntryStopsWithoutRetry) {
  struct Case {
    const char* button;
    const char* text;
  } cases[] = {{"Cancel", "typed then cancelled"}, {"OK", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    test::ScreenHarness app(*sandbox_);
    openMain(app, "sudo");
    auto controller = app.container->read(vpnControllerProvider);
    CommandExecutorPtr before = controller->executor();
    publishRefusal(app, std::make_exception_ptr(VpnConnectNotPermittedException()));
    answerDialog(app, c.text, c.button);
    runLoopFor(500ms);
    EXPECT_EQ(controller->executor(), before);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(app.layers().modalCount(), 0u) << "no further dialog";
    EXPECT_EQ(app.router().depth(), 1u);
  }
}

// Anything but a refusal goes to the error presentation, once per published state.
TEST_F(MainScreenPasswordTest, OtherFailuresGoToTheErrorPresentation) {
  test::ScreenHarness app(*sandbox_);
  MainScreen& main = openMain(app, "sudo");
  main.connectButton().clicked();  // the download is refused with 404
  runLoopUntil([&] { return app.layers().noticeText() == "Server not found"; });
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(app.layers().modalCount(), 0u) << "no password dialog";
}

}  // namespace
}  // namespace velmora
