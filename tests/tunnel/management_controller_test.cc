// The controller following a real OpenVPN 2.6 client over its management interface, as root:
// a tunnel an earlier run left is adopted with its real state and byte counts, stopped with a
// signal over the socket (no process is started, so nothing asks for a password), and its
// reconnects after a server restart or a network change are shown as such; a tunnel that ends
// on its own is an error that says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/direct_tunnel.h"
#include "tests/tunnel/openvpn_sandbox_suite.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runLoopUntil;
using test::runTask;
using Kind = VpnState::Kind;

// Counts the processes the controller starts: following and stopping a reachable tunnel must
// start none.
class CountingExecutor : public CommandExecutor {
 public:
  Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                              std::vector<std::string> arguments) override {
    started.push_back(executable);
    co_return co_await DefaultExecutor().start(executable, arguments);
  }
  std::vector<std::string> commandLine(const std::string& executable,
                                       const std::vector<std::string>& arguments) const override {
    return DefaultExecutor().commandLine(executable, arguments);
  }
  std::vector<std::string> started;
};

class ManagementControllerTest : public ::testing::Test {
 protected:
  static const char* cannotRun() { return test::OpenVpnSandboxSuite::cannotRunTunnelHere(); }

  void SetUp() override {
    if (const char* why = cannotRun()) GTEST_SKIP() << why;
    sandbox_ = std::make_unique<test::SandboxFixture>(test::SandboxOptions{{"--openvpn"}, true});
    ASSERT_TRUE(sandbox_->openVpnEnabled());
    test::SandboxJson record = sandbox_->server(1);
    user_ = record["userName"];
    password_ = record["userPassword"];
    config_ = sandbox_
                  ->request("GET", record["vpnConfigUrl"],
                            {{"Authorization", "Bearer " + sandbox_->login()}})
                  .body;
  }

  std::shared_ptr<LinuxOpenVpnController> adopt(const test::DirectTunnel& tunnel) {
    OpenVpnPaths paths;
    paths.managementSocket = tunnel.socket();
    paths.pidFile = tunnel.pidFile();
    paths.helper = dir_.file("no-helper");
    auto controller = LinuxOpenVpnController::create(executor_, paths);
    sub_ = controller->statusStream().listen([this](const VpnStatePtr& s) {
      seen_.push_back(s->kind());
      if (const VpnError* e = asVpnError(s)) printf("state: %s\n", e->toString().c_str());
    });
    sessionSub_ = controller->sessionStream().listen(
        [this](const TunnelSession& s) { sessions_.push_back(s); });
    runTask(controller->syncStatus());
    return controller;
  }

  void waitFor(const std::shared_ptr<LinuxOpenVpnController>& c, Kind kind,
               std::chrono::milliseconds deadline = 30s) {
    runLoopUntil([&] { return c->state()->is(kind); }, deadline);
    runLoopUntil([&] { return !seen_.empty() && seen_.back() == kind; });
  }
  bool saw(Kind kind) const { return std::find(seen_.begin(), seen_.end(), kind) != seen_.end(); }

  std::unique_ptr<test::SandboxFixture> sandbox_;
  test::TempDir dir_;
  test::LogRecorder log_;
  std::shared_ptr<CountingExecutor> executor_ = std::make_shared<CountingExecutor>();
  std::string user_, password_, config_;
  std::vector<Kind> seen_;
  std::vector<TunnelSession> sessions_;
  Subscription sub_, sessionSub_;
};

TEST_F(ManagementControllerTest, AnAdoptedTunnelShowsItsStateAndTrafficAndStopsWithoutElevation) {
  test::DirectTunnel tunnel(dir_, config_, user_, password_);
  ASSERT_TRUE(tunnel.alive());
  auto c = adopt(tunnel);
  waitFor(c, Kind::kConnected);
  EXPECT_EQ(c->openVpnPid(), tunnel.pid());
  // OpenVPN reports its byte counts every second; its own handshake and pings move bytes.
  runLoopUntil([&] { return c->session() && c->session()->bytesIn > 0; }, 15s);
  ASSERT_FALSE(sessions_.empty());
  const auto age = std::chrono::system_clock::now() - c->session()->connectedSince;
  EXPECT_GE(age, 0s);
  EXPECT_LT(age, 60s) << "connectedSince is when OpenVPN connected";

  runTask(c->disconnect());
  waitFor(c, Kind::kDisconnected);
  EXPECT_FALSE(tunnel.alive()) << "VpnDisconnected only once OpenVPN is gone";
  EXPECT_TRUE(executor_->started.empty()) << "a stop over the socket starts no process";
  EXPECT_FALSE(c->session().has_value());
  EXPECT_EQ(seen_.back(), Kind::kDisconnected);
  EXPECT_TRUE(saw(Kind::kDisconnecting));
}

TEST_F(ManagementControllerTest, ATunnelThatEndsOnItsOwnIsAnErrorThatSaysItEnded) {
  test::DirectTunnel tunnel(dir_, config_, user_, password_);
  auto c = adopt(tunnel);
  waitFor(c, Kind::kConnected);
  tunnel.signal(SIGTERM);  // stopped from outside, as a shutdown or another tool would
  waitFor(c, Kind::kError);
  const VpnError* error = asVpnError(c->state());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->errorIs<OpenVpnExitedException>());
  EXPECT_EQ(error->message().value_or(""), "The tunnel ended: SIGTERM");
  EXPECT_TRUE(executor_->started.empty());
}

TEST_F(ManagementControllerTest, NoSocketOrADeadOneIsDisconnected) {
  struct Case {
    const char* name;
    bool deadSocket;
  };
  for (const Case& k : {Case{"no socket", false}, Case{"a socket nobody listens on", true}}) {
    SCOPED_TRACE(k.name);
    seen_.clear();
    test::TempDir dir;
    if (k.deadSocket) {
      // A tunnel killed outright leaves its socket behind.
      test::DirectTunnel tunnel(dir, config_, user_, password_);
      tunnel.signal(SIGKILL);
      test::waitUntil([&] { return !tunnel.alive(); });
      ASSERT_TRUE(g_file_test(tunnel.socket().c_str(), G_FILE_TEST_EXISTS));
    }
    OpenVpnPaths paths;
    paths.managementSocket = dir.file("management.sock");
    paths.pidFile = dir.file("openvpn.pid");
    auto c = LinuxOpenVpnController::create(executor_, paths);
    runTask(c->syncStatus());
    EXPECT_TRUE(c->state()->is(Kind::kDisconnected)) << c->state()->toString();
    EXPECT_FALSE(c->openVpnPid().has_value());
  }
}

// OpenVPN serves one management client at a time: a second window of the app, finding the
// tunnel another one follows, is not left waiting on it, and the first keeps following it.
TEST_F(ManagementControllerTest, ASecondClientOfOneTunnelIsNotLeftWaiting) {
  test::DirectTunnel tunnel(dir_, config_, user_, password_);
  auto first = adopt(tunnel);
  waitFor(first, Kind::kConnected);
  OpenVpnPaths paths = first->paths();
  auto second = LinuxOpenVpnController::create(executor_, paths);
  const auto start = std::chrono::steady_clock::now();
  runTask(second->syncStatus(), 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(second->openVpnPid().has_value());
  test::runLoopFor(1500ms);  // whatever the second connection did to the first has arrived
  EXPECT_EQ(first->openVpnPid(), tunnel.pid());
  EXPECT_TRUE(first->state()->is(Kind::kConnected));
  runTask(second->dispose());
}

// GIO's network monitor reports the machine's own network, which a test cannot take away; the
// controller's handler of its "network-changed" signal is called as the monitor would.
TEST_F(ManagementControllerTest, TheNetworkComingBackMakesOpenVpnReconnectAtOnce) {
  test::DirectTunnel tunnel(dir_, config_, user_, password_);
  auto c = adopt(tunnel);
  waitFor(c, Kind::kConnected);
  seen_.clear();
  c->onNetworkAvailable(true);  // no change: nothing to do
  c->onNetworkAvailable(false);
  c->onNetworkAvailable(true);
  waitFor(c, Kind::kReconnecting, 10s);
  waitFor(c, Kind::kConnected);
  EXPECT_EQ(seen_, (std::vector<Kind>{Kind::kReconnecting, Kind::kConnected}));
  EXPECT_EQ(c->openVpnPid(), tunnel.pid()) << "the same OpenVPN rebuilt its tunnel";
}

TEST_F(ManagementControllerTest, AServerRestartIsReconnectingThenConnected) {
  test::DirectTunnel tunnel(dir_, config_, user_, password_);
  auto c = adopt(tunnel);
  waitFor(c, Kind::kConnected);
  seen_.clear();
  // The server restarts in place (same port); explicit-exit-notify tells its clients at once.
  const int server = sandbox_->openVpnInfo()["pid"];
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGHUP), 0);
  waitFor(c, Kind::kReconnecting, 15s);
  waitFor(c, Kind::kConnected, 60s);
  EXPECT_FALSE(saw(Kind::kError));
  EXPECT_FALSE(saw(Kind::kConnecting)) << "a reconnect is shown as reconnecting throughout";
}

TEST_F(ManagementControllerTest, AServerGoneForGoodIsReconnectingNeverConnectedThenEnded) {
  // OpenVPN gives up after two more tries of two seconds each.
  std::string config =
      config_ + "\nconnect-retry 1 1\nconnect-retry-max 2\nserver-poll-timeout 2\n";
  test::DirectTunnel tunnel(dir_, config, user_, password_);
  auto c = adopt(tunnel);
  waitFor(c, Kind::kConnected);
  seen_.clear();
  const int server = sandbox_->openVpnInfo()["pid"];
  ASSERT_EQ(kill(server, SIGTERM), 0);
  waitFor(c, Kind::kReconnecting, 15s);
  waitFor(c, Kind::kError, 90s);
  EXPECT_FALSE(saw(Kind::kConnected)) << "never CONNECTED while OpenVPN retries";
  const VpnError* error = asVpnError(c->state());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->errorIs<OpenVpnExitedException>());
  EXPECT_EQ(error->message()->rfind("The tunnel ended: ", 0), 0u) << *error->message();
}

}  // namespace
}  // namespace velmora
