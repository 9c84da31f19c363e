// The big button through a real tunnel, as root: the configuration comes from the sandbox over
// real TLS and the real OpenVPN 2.6 client connects to the sandbox's OpenVPN server on
// loopback; the screen shows each state, the shield and the server's advertised speeds.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "appcore/di/tunnel_providers.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "tests/screens_main/screens_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopUntil;
using test::runTask;

const char* cannotRunTunnel() {
  if (geteuid() != 0) return "the sandbox's OpenVPN server needs root for its tun device";
  if (!g_file_test("/dev/net/tun", G_FILE_TEST_EXISTS)) return "no /dev/net/tun on this machine";
  return nullptr;
}

TEST(MainScreenTunnelTest, ConnectButtonConnectsThroughOpenVpnAndDisconnects) {
  if (const char* why = cannotRunTunnel()) GTEST_SKIP() << why;
  test::SandboxFixture sandbox(test::SandboxOptions{{"--openvpn"}, true});
  ASSERT_TRUE(sandbox.openVpnEnabled());
  // The tunnel is started by the tree's helper, which keeps it in root's run folder.
  OpenVpnPaths paths;
  paths.helper = VELMORA_TEST_TUNNEL_HELPER;
  test::ScreenHarness app(sandbox, {openVpnPathsProvider.overrideWithValue(paths)});
  // Signed in: the configuration route wants the bearer token.
  app.signIn(sandbox);
  auto added = sandbox.addServers(
      {{{"country", "Iceland"}, {"downloadSpeed", 100.0}, {"uploadSpeed", 50.5}, {"ping", 18}}});
  app.makeCurrent(added[0]);
  runTask(app.prefs->setString("linux_priv_method", "sudo"));  // root's sudo asks nothing
  app.show();
  // Whatever tunnel a failing test leaves is ended by the pid its own file names.
  auto controller =
      std::dynamic_pointer_cast<LinuxOpenVpnController>(app.container->read(vpnControllerProvider));
  ASSERT_NE(controller, nullptr);
  struct EndTunnel {
    std::shared_ptr<LinuxOpenVpnController> controller;
    ~EndTunnel() {
      if (auto pid = controller->pidFile().liveOpenVpnPid()) kill(*pid, SIGTERM);
    }
  } endTunnel{controller};
  runLoopUntil([&] { return app.screen<MainScreen>() != nullptr; });
  MainScreen& main = *app.screen<MainScreen>();
  runLoopUntil([&] {
    return main.stateLabel().get_text() == "CONNECT" && main.serverCard().title() == "Iceland";
  });
  EXPECT_EQ(main.downloadSpeed().get_text(), "\u21E90.0Mbps");

  std::vector<std::string> labels;
  auto seen = main.stateLabel().property_label().signal_changed().connect(
      [&] { labels.push_back(main.stateLabel().get_text()); });
  main.connectButton().clicked();
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECTED"; }, 30s);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "CONNECTING"), labels.end());
  EXPECT_TRUE(test::onScreen(main.shield()));
  EXPECT_EQ(main.downloadSpeed().get_text(), "\u21E9100.0Mbps");
  EXPECT_EQ(main.uploadSpeed().get_text(), "\u21E750.5Mbps");

  main.connectButton().clicked();
  runLoopUntil([&] { return main.stateLabel().get_text() == "CONNECT"; }, 30s);
  EXPECT_FALSE(main.shield().get_visible());
  EXPECT_EQ(main.downloadSpeed().get_text(), "\u21E90.0Mbps");
  seen.disconnect();
}

}  // namespace
}  // namespace velmora
