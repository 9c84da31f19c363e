// Every way the controller ends in VpnError, as the main screen explains it.  The controller,
// the screen and the dialogs are the app's own; the elevation is a stand-in pkexec first on
// PATH (a real one needs a system bus, polkitd and an authentication agent), which plays the
// root-side helper's part: for a start, the lines OpenVPN or the helper would print and the exit
// code; for a stop, what the helper's stop does to a tunnel whose management interface does not
// answer (one an older version left running: a process named openvpn with its pid file, which
// heeds SIGTERM or not).
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/presentation/dialog/dialog_card.h"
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

constexpr auto kStopBound = 300ms;
const std::string kAccountRefused = "The VPN server refused the user name or password.";
const std::string kNotStarted = "The VPN connection could not be started.";

class TunnelFailureDialogTest : public test::SandboxSuite {
 protected:
  void SetUp() override {
    SandboxSuite::SetUp();
    // The stand-in pkexec hands the helper's start and stop to the case's scripts.
    test::writeScript(bin_.file("pkexec"),
                      "case \"$2\" in\n"
                      "  start) shift; . '" +
                          dir_.file("openvpn.sh") +
                          "' ;;\n"
                          "  *) . '" +
                          dir_.file("kill.sh") + "' ;;\nesac");
    // A tunnel that comes up and stays: a process named openvpn that writes its pid file
    // (given after --writepid), ends on SIGTERM unless started "stubborn", and otherwise runs
    // until the test takes its "running" file away.
    test::writeScript(dir_.file("tunnel/openvpn"),
                      "echo $$ > \"$1\"\n"
                      "[ \"$2\" = stubborn ] && trap '' TERM\n"
                      "echo 'Initialization Sequence Completed'\n"
                      "while [ -e '" +
                          dir_.file("running") +
                          "' ]; do sleep 0.05; done\n"
                          "echo 'SIGTERM[hard,] received, process exiting'\n"
                          "rm -f \"$1\"");
  }

  void TearDown() override {
    for (int pid : tunnels_) kill(pid, SIGKILL);
  }

  // The start's part: `body` runs with the helper's arguments as "$@".
  void openVpnDoes(const std::string& body) { test::writeFile(dir_.file("openvpn.sh"), body); }
  // The stop's part; "$PIDFILE" names the tunnel's pid file.
  void killDoes(const std::string& body) { test::writeFile(dir_.file("kill.sh"), body); }
  // The unreachable tunnel above, already running when the app starts, heeding SIGTERM or not.
  void tunnelRuns(const std::string& pidFile, bool stubborn = false) {
    test::writeFile(dir_.file("running"), "");
    std::string script = dir_.file("tunnel/openvpn");
    std::vector<const char*> argv{script.c_str(), pidFile.c_str()};
    if (stubborn) argv.push_back("stubborn");
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT,
                              nullptr, nullptr, &pid, nullptr));
    tunnels_.push_back(pid);
    test::waitUntil([&] { return g_file_test(pidFile.c_str(), G_FILE_TEST_EXISTS); }, 10s);
  }

  // The app on the main screen, signed in, with a current server whose configuration the
  // sandbox serves, pkexec as the privilege method and a stop bound short enough to test.
  std::unique_ptr<test::ScreenHarness> openApp(bool tunnel = false, bool stubborn = false) {
    auto app = std::make_unique<test::ScreenHarness>(
        *sandbox_, std::vector<ProviderOverride>{vpnControllerProvider.overrideWith([](Ref& ref) {
          VpnControllerPtr controller = LinuxOpenVpnController::create(
              ref.read(commandExecutorProvider), ref.read(openVpnPathsProvider), kStopBound);
          ref.onDispose([controller] { spawn(controller->dispose(), "test controller dispose"); });
          return controller;
        })});
    app->signIn(*sandbox_);
    app->makeCurrent(sandbox_->server(1));
    runTask(app->prefs->setString("linux_priv_method", "pkexec"));
    const std::string pidFile = app->container->read(openVpnPathsProvider).pidFile;
    g_setenv("PIDFILE", pidFile.c_str(), TRUE);
    if (tunnel) tunnelRuns(pidFile, stubborn);
    app->show();
    runLoopUntil([&] { return app->screen<MainScreen>() != nullptr; });
    MainScreen& main = *app->screen<MainScreen>();
    runLoopUntil([&] {
      return main.stateLabel().get_text() == (tunnel ? "CONNECTED" : "CONNECT") &&
             app->container->read(mainViewModelProvider).hasData() &&
             app->container->read(systemSettingsProvider).hasData();
    });
    runLoopFor(50ms);  // the settings' executor is in place
    return app;
  }

  // The dialog the screen opened, once it is shown.
  static DialogCard& waitForDialog(test::ScreenHarness& app) {
    runLoopUntil(
        [&] {
          auto cards = test::findAll<DialogCard>(
              app.layers(), [](DialogCard& c) { return c.isOpen() && c.get_mapped(); });
          return cards.size() == 1 && cards.front()->get_allocated_width() > 1;
        },
        30s);
    return *test::findAll<DialogCard>(app.layers(), [](DialogCard& c) {
              return c.isOpen();
            }).front();
  }

  static std::vector<std::string> messagesOf(DialogCard& card) {
    std::vector<std::string> texts;
    for (auto* label : test::findAll<Gtk::Label>(card, [](Gtk::Label& l) {
           return l.get_visible() && l.get_style_context()->has_class("velmora-dialog-message");
         })) {
      texts.push_back(label->get_text());
    }
    return texts;
  }

  static std::optional<std::string> detailsOf(DialogCard& card) {
    for (auto* box : test::findAll<Gtk::ScrolledWindow>(card, [](Gtk::ScrolledWindow& w) {
           return w.get_style_context()->has_class("velmora-dialog-details");
         })) {
      for (auto* label : test::findAll<Gtk::Label>(*box)) return label->get_text();
    }
    return std::nullopt;
  }

  std::optional<int> tunnelPid(test::ScreenHarness& app) {
    auto controller = std::dynamic_pointer_cast<LinuxOpenVpnController>(
        app.container->read(vpnControllerProvider));
    auto pid = controller->pidFile().readPid();
    if (pid) tunnels_.push_back(*pid);
    return pid;
  }

  test::TempDir dir_{"velmora-failures"};
  test::TempDir bin_{"velmora-failures-bin"};
  test::ScopedPath path_{bin_.path() + ":" + (g_getenv("PATH") ? g_getenv("PATH") : "")};
  std::vector<int> tunnels_;
};

TEST_F(TunnelFailureDialogTest, EachFailureOfTheControllerSaysWhatHappened) {
  const std::string pkexecUnavailable = PkexecUnavailableException().message();
  struct Case {
    const char* name;
    // Connected first, then the click stops: the stop's failures.
    bool stop;
    std::string openVpn;  // the start's part while connecting; "stubborn" for a stop case
    std::string kill;     // the stop's part
    // What the user sees: the dialog's title, its message and its details box.
    std::string title;
    std::string message;
    std::optional<std::string> details;
  };
  // The helper's stop signals the tunnel that its pid file names.
  const std::string realKill = "exec kill -TERM \"$(cat \"$PIDFILE\")\"";
  const Case cases[] = {
      {"the account refused, on standard output", false,
       "echo 'AUTH: Received control message: AUTH_FAILED'\nexit 0", realKill, "Error",
       kAccountRefused, "AUTH_FAILED"},
      {"the account refused, on standard error", false, "echo AUTH_FAILED >&2\nexit 1", realKill,
       "Error", kAccountRefused, "AUTH_FAILED"},
      {"an options error", false,
       "echo 'Options error: Unrecognized option or missing or extra parameter(s) in c.ovpn:9: "
       "tls-crypt-v9 (2.6.14)'\necho 'Use --help for more information.'\nexit 1",
       realKill, "Error", kNotStarted,
       "Options error: Unrecognized option or missing or extra parameter(s) in c.ovpn:9: "
       "tls-crypt-v9 (2.6.14)"},
      {"a TLS failure", false,
       "echo 'TLS Error: TLS handshake failed'\necho 'Exiting due to fatal error'\nexit 1",
       realKill, "Error", kNotStarted, "TLS Error: TLS handshake failed"},
      {"no tun device", false,
       "echo 'ERROR: Cannot open TUN/TAP dev /dev/net/tun: No such file or directory "
       "(errno=2)'\necho 'Exiting due to fatal error'\nexit 1",
       realKill, "Error", kNotStarted,
       "ERROR: Cannot open TUN/TAP dev /dev/net/tun: No such file or directory (errno=2)"},
      {"an exit without a word", false, "exit 1", realKill, "Error", kNotStarted,
       "OpenVPN exited with code 1"},
      {"pkexec without an authority", false,
       "echo 'Error getting authority: Error initializing authority' >&2\nexit 127", realKill,
       "Error", pkexecUnavailable, std::nullopt},
      {"elevation refused while starting", false,
       "echo 'ERROR: Cannot ioctl TUNSETIFF tun: Operation not permitted (errno=1)'\nexit 1",
       realKill, "Enter sudo password", "", std::nullopt},
      {"sudo had no password", false, "echo 'sudo: no password was provided' >&2\nexit 1", realKill,
       "Enter sudo password", "", std::nullopt},
      {"a stop that outlasts its bound", true, "stubborn", realKill, "Error",
       "The VPN connection did not stop in time.", "still runs 300 ms after it was told to stop"},
      {"the stop refused", true, "",
       "echo 'velmora-tunnel: cannot stop OpenVPN: Operation not permitted' >&2\nexit 70",
       "Enter sudo password", "", std::nullopt},
      {"pkexec without an authority for kill", true, "", "exit 127", "Error", pkexecUnavailable,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    killDoes(c.kill);
    auto app = openApp(c.stop, c.openVpn == "stubborn");
    MainScreen& main = *app->screen<MainScreen>();
    if (c.stop) {
      // The tunnel is adopted as it is found.
      runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 30s);
      ASSERT_TRUE(tunnelPid(*app).has_value());
    } else {
      openVpnDoes(c.openVpn);
    }
    main.connectButton().clicked();
    DialogCard& card = waitForDialog(*app);
    EXPECT_EQ(card.title(), c.title);
    if (c.title == "Error") {
      EXPECT_EQ(messagesOf(card), std::vector<std::string>{c.message});
      std::optional<std::string> details = detailsOf(card);
      if (c.stop && c.details) {
        ASSERT_TRUE(details.has_value());
        EXPECT_NE(details->find(*c.details), std::string::npos) << *details;
      } else {
        EXPECT_EQ(details, c.details);
      }
    }
    runLoopUntil([&] { return main.stateLabel().get_text() == "ERROR"; });
    if (std::string(c.name) == "no tun device") test::saveShot(*app, "tunnel_not_started");
    if (c.stop && c.title == "Error" && c.details) test::saveShot(*app, "tunnel_stop_timed_out");
    Gtk::Button* close = test::buttonNamed(card, c.title == "Error" ? "OK" : "Cancel");
    ASSERT_NE(close, nullptr);
    close->clicked();
    runLoopUntil([&] { return app->layers().modalCount() == 0; });
  }
}

// A tunnel whose OpenVPN ends by itself is gone, and the screen says so rather than "connected".
TEST_F(TunnelFailureDialogTest, ATunnelThatEndsByItselfSaysTheConnectionEnded) {
  killDoes("exec kill -TERM \"$(cat \"$PIDFILE\")\"");
  auto app = openApp(true);
  MainScreen& main = *app->screen<MainScreen>();
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 30s);
  auto pid = tunnelPid(*app);
  ASSERT_TRUE(pid.has_value());
  std::filesystem::remove(dir_.file("running"));
  DialogCard& card = waitForDialog(*app);
  EXPECT_EQ(card.title(), "Error");
  EXPECT_EQ(messagesOf(card), std::vector<std::string>{"The VPN connection ended unexpectedly."});
  EXPECT_EQ(detailsOf(card), "OpenVPN (pid " + std::to_string(*pid) + ") has ended");
  runLoopUntil([&] { return main.stateLabel().get_text() == "ERROR"; });
}

}  // namespace
}  // namespace velmora
