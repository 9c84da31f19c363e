// The connect flow end to end, as root: MainViewModel downloads the server's configuration
// from the sandbox over real TLS, normalises it and starts the real OpenVPN 2.6 client, which
// connects to the sandbox's real OpenVPN server on loopback.  Also the controller against
// pid files: adopting a running tunnel, a stale file, and a pid reused by another program.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/util/string_utils.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"
#include "tests/support/os_waits.h"
#include "tests/tunnel/bearer_interceptor.h"
#include "tests/tunnel/openvpn_sandbox_suite.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using Kind = VpnState::Kind;

VpnServer serverFrom(const test::SandboxJson& json) {
  return VpnServer::fromJson(nlohmann::json::parse(json.dump()));
}

class ConnectFlowTest : public test::OpenVpnSandboxSuite {
 protected:
  void SetUp() override {
    OpenVpnSandboxSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The helper's own run folder (root's, shared by the tests that take its ctest lock).
    paths_.helper = VELMORA_TEST_TUNNEL_HELPER;
    paths_.exportedExecutable = dir_.file("velmora_openvpn");
    prefs_ = std::make_shared<PreferencesStore>(dir_.file("prefs.json"));
    HttpClientSettings settings;
    settings.extraCaFile = sandbox_->caFile();
    client_ = HttpClient::create(settings);
    client_->addInterceptor(std::make_shared<test::BearerInterceptor>(sandbox_->login()));
  }

  // The app's providers, with this test's preferences file and file locations, and downloads
  // through a client that trusts the sandbox and carries its token.
  std::vector<ProviderOverride> overrides() {
    return {sharedPrefsProvider.overrideWithValue(prefs_),
            openVpnPathsProvider.overrideWithValue(paths_),
            fileDownloadServiceProvider.overrideWith([client = client_](Ref&) {
              return std::make_shared<FileDownloadService>(client);
            })};
  }

  void TearDown() override {
    // Whatever tunnel a test left running is ended by the pid its own file names.
    for (int pid : started_) {
      if (OpenVpnPidFile::isRunning(pid)) kill(pid, SIGTERM);
    }
    if (auto pid = readPid(); pid && OpenVpnPidFile::isRunning(*pid)) kill(*pid, SIGTERM);
  }

  std::optional<int> readPid() {
    std::string text = test::readFile(paths_.pidFile);
    if (text.empty()) return std::nullopt;
    return std::stoi(text);
  }

  void makeCurrent(const VpnServer& server) {
    runTask(prefs_->setString(kCurrentVpnServerKey, encodeCurrentVpnServer(server)));
  }

  // The main view model's state once it satisfies `done`.
  MainScreenState waitFor(ProviderContainer& c, const std::function<bool(const VpnState&)>& done,
                          std::chrono::milliseconds deadline = 20s) {
    test::runLoopUntil(
        [&] {
          auto v = c.read(mainViewModelProvider);
          return v.hasData() && done(*v.requireValue().vpnStatus);
        },
        deadline);
    return c.read(mainViewModelProvider).requireValue();
  }

  test::TempDir dir_;
  OpenVpnPaths paths_;
  std::shared_ptr<PreferencesStore> prefs_;
  std::shared_ptr<HttpClient> client_;
  std::vector<int> started_;
  test::LogRecorder log_;
};

TEST_F(ConnectFlowTest, ClickConnectsAndClickAgainDisconnects) {
  VpnServer server = serverFrom(sandbox_->server(1));
  makeCurrent(server);
  ProviderContainer c(overrides());
  std::vector<Kind> seen;
  auto sub = c.listen(mainViewModelProvider, [&](const AsyncValue<MainScreenState>& v) {
    if (v.hasData()) seen.push_back(v.requireValue().vpnStatus->kind());
  });
  auto first = waitFor(c, [](const VpnState&) { return true; });
  EXPECT_EQ(first.vpnStatus->kind(), Kind::kIdle);
  EXPECT_EQ(first.server->id, 1);

  auto vm = c.notifier(mainViewModelProvider);
  runTask(vm->onConnectClicked());
  waitFor(c, [](const VpnState& s) { return s.is(Kind::kConnected); });
  auto controller = c.read(vpnControllerProvider);
  EXPECT_TRUE(controller->state()->is(Kind::kConnected));
  // OpenVPN's own line, after its time stamp.
  EXPECT_TRUE(std::any_of(log_.lines().begin(), log_.lines().end(), [](const std::string& l) {
    return l.rfind("VPN: ", 0) == 0 && l.ends_with(" Initialization Sequence Completed");
  }));
  auto pid = readPid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(OpenVpnPidFile::isOpenVpnAlive(*pid));

  // Both files sit in the documents folder; OpenVPN runs root's copy of the normalised one,
  // and the server's credentials went over the management socket: no file holds them.
  std::string docs = runTask(FileDownloadService::documentsDirectory());
  std::string downloaded =
      docs + "/velmora/cache/vpn/" + urlToBase64Name(server.vpnConfigUrl) + ".ovpn";
  std::string normalized = downloaded + ".normalized.ovpn";
  EXPECT_TRUE(g_file_test(downloaded.c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_NE(test::readFile(normalized).find("data-ciphers-fallback AES-128-CBC"),
            std::string::npos);
  EXPECT_EQ(test::readFile(tunnelConfigPath(0)), test::readFile(normalized));
  EXPECT_FALSE(g_file_test((normalized + "_auth.txt").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(log_.has("VPN: OpenVPN asks for the server's credentials; answered"));

  runTask(vm->onConnectClicked());
  waitFor(c, [](const VpnState& s) { return s.is(Kind::kDisconnected); });
  EXPECT_FALSE(OpenVpnPidFile::isRunning(*pid)) << "VpnDisconnected comes once OpenVPN has ended";
  EXPECT_NE(std::find(seen.begin(), seen.end(), Kind::kConnecting), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), Kind::kDisconnecting), seen.end());
  EXPECT_FALSE(log_.hasPrefix("VPN stopped with code")) << "the stop started no process";
}

TEST_F(ConnectFlowTest, AWrongServerPasswordEndsInAuthFailed) {
  VpnServer server = serverFrom(sandbox_->server(2));
  server.userPassword = "not-the-password";
  makeCurrent(server);
  ProviderContainer c(overrides());
  auto sub = c.listen(mainViewModelProvider, [](const AsyncValue<MainScreenState>&) {});
  waitFor(c, [](const VpnState&) { return true; });
  int errors = 0;
  auto errorSub = c.read(vpnControllerProvider)->statusStream().listen([&](const VpnStatePtr& s) {
    errors += s->is(Kind::kError);
  });
  runTask(c.notifier(mainViewModelProvider)->onConnectClicked());
  auto state = waitFor(
      c, [](const VpnState& s) { return s.is(Kind::kError); }, 30s);
  const VpnError* error = asVpnError(state.vpnStatus);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), std::optional<std::string>("AUTH_FAILED"));
  EXPECT_EQ(error->error(), nullptr);
  // OpenVPN ends afterwards (its exit handler runs with that log line); the error stays.
  test::runLoopUntil([&] { return log_.hasPrefix("VPN exited: "); }, 30s);
  EXPECT_TRUE(c.read(vpnControllerProvider)->state()->is(Kind::kError));
  // OpenVPN says it on its output and on its management socket; the user hears it once.
  test::runLoopFor(100ms);
  EXPECT_EQ(errors, 1);
}

TEST_F(ConnectFlowTest, DownloadFailuresBecomeVpnErrorWithTheHttpFailure) {
  struct Case {
    int status;
    std::function<VpnServer()> server;
  };
  auto premium = [&] {
    for (const auto& s : sandbox_->servers()) {
      if (s["type"] == "PREMIUM") return serverFrom(s);
    }
    ADD_FAILURE() << "the sandbox has no premium server";
    return VpnServer{};
  };
  auto missing = [&] {
    VpnServer s = serverFrom(sandbox_->server(1));
    std::string url = s.vpnConfigUrl;
    size_t at = url.find("/config/1");
    EXPECT_NE(at, std::string::npos) << url;
    if (at != std::string::npos) url.replace(at, 9, "/config/98765");
    s.vpnConfigUrl = url;
    return s;
  };
  auto forbidden = [&] {
    VpnServer s = serverFrom(sandbox_->server(1));
    std::string path = s.vpnConfigUrl.substr(sandbox_->origin().size());
    path = path.substr(0, path.find('?'));
    sandbox_->script({.method = "GET", .path = path, .status = 403, .body = {{"message", "No."}}});
    return s;
  };
  for (const Case& c : {Case{402, premium}, Case{404, missing}, Case{403, forbidden}}) {
    SCOPED_TRACE(c.status);
    makeCurrent(c.server());
    ProviderContainer container(overrides());
    auto sub = container.listen(mainViewModelProvider, [](const AsyncValue<MainScreenState>&) {});
    waitFor(container, [](const VpnState&) { return true; });
    runTask(container.notifier(mainViewModelProvider)->onConnectClicked());
    auto state = container.read(mainViewModelProvider).requireValue();
    const VpnError* error = asVpnError(state.vpnStatus);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(httpStatusOf(error->error()), c.status);
    ASSERT_TRUE(error->message().has_value());
    EXPECT_EQ(*error->message(), describeError(error->error()));
    EXPECT_EQ(error->message()->rfind("HttpFailure [", 0), 0u) << *error->message();
    EXPECT_TRUE(container.read(vpnControllerProvider)->state()->is(Kind::kIdle))
        << "the controller's own state is not changed";
  }
}

// Starts a real OpenVPN outside the controller, as an earlier run of the app would have.
int startBareOpenVpn(test::SandboxFixture& sandbox, const test::TempDir& dir,
                     const std::string& pidFile) {
  test::SandboxJson server = sandbox.server(1);
  auto answer = sandbox.request("GET", server["vpnConfigUrl"],
                                {{"Authorization", "Bearer " + sandbox.login()}});
  test::writeFile(dir.file("bare.ovpn"), answer.body);
  test::writeFile(
      dir.file("bare_auth.txt"),
      server["userName"].get<std::string>() + "\n" + server["userPassword"].get<std::string>(),
      0600);
  std::string config = dir.file("bare.ovpn");
  std::string auth = dir.file("bare_auth.txt");
  std::string socket = dir.file("management.sock");
  const char* argv[] = {"/usr/sbin/openvpn", "--config",   config.c_str(),  "--auth-user-pass",
                        auth.c_str(),        "--writepid", pidFile.c_str(), "--management",
                        socket.c_str(),      "unix",       "--daemon",      nullptr};
  GSubprocess* p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
  EXPECT_NE(p, nullptr);
  if (p) {
    g_subprocess_wait(p, nullptr, nullptr);
    g_object_unref(p);
  }
  return 0;
}

TEST_F(ConnectFlowTest, ARunningTunnelIsAdoptedThroughItsManagementSocketAndStopped) {
  paths_.pidFile = dir_.file("openvpn.pid");
  paths_.managementSocket = dir_.file("management.sock");
  std::string pidFile = paths_.pidFile;
  // The daemon writes its pid file after its parent has ended.
  test::FileWatch pidFileWatch(pidFile);
  startBareOpenVpn(*sandbox_, dir_, pidFile);
  pidFileWatch.until([&] { return readPid().has_value(); });
  int pid = *readPid();
  started_.push_back(pid);

  ProviderContainer c(overrides());
  std::vector<Kind> seen;
  auto sub = c.listen(vpnStatusProvider, [&](const AsyncValue<VpnStatePtr>& v) {
    if (v.hasData()) seen.push_back(v.requireValue()->kind());
  });
  // Still building its tunnel, or already up: either way it is followed until it is up.
  test::runLoopUntil([&] { return !seen.empty() && seen.back() == Kind::kConnected; }, 30s);
  EXPECT_TRUE(seen.front() == Kind::kConnected || seen.front() == Kind::kReconnecting);

  seen.clear();
  runTask(c.read(vpnControllerProvider)->disconnect());
  test::runLoopUntil([&] { return !seen.empty() && seen.back() == Kind::kDisconnected; });
  EXPECT_FALSE(OpenVpnPidFile::isRunning(pid)) << "VpnDisconnected comes once OpenVPN has ended";
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::kDisconnecting, Kind::kDisconnected}));
  EXPECT_FALSE(log_.hasPrefix("VPN stopped with code")) << "no process was started to stop it";
}

TEST_F(ConnectFlowTest, PidFilesThatNameNoTunnel) {
  paths_.pidFile = dir_.file("openvpn.pid");
  paths_.managementSocket = dir_.file("management.sock");
  std::string pidFile = paths_.pidFile;
  auto controller = LinuxOpenVpnController::create(std::make_shared<DefaultExecutor>(), paths_);
  std::vector<Kind> seen;
  auto sub =
      controller->statusStream().listen([&](const VpnStatePtr& s) { seen.push_back(s->kind()); });

  // A stale file: its process has ended.  (Spawned unreaped so that its pid is known for sure:
  // GSubprocess forgets it as soon as its worker reaps the quick program.)
  GPid gone = 0;
  const gchar* trueArgv[] = {"/bin/true", nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(trueArgv), nullptr,
                            G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &gone, nullptr));
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  test::writeFile(pidFile, std::to_string(gone) + "\n");
  runTask(controller->syncStatus());

  // Text that is no number: neither used nor deleted.
  test::writeFile(pidFile, "not a pid");
  runTask(controller->syncStatus());
  EXPECT_TRUE(g_file_test(pidFile.c_str(), G_FILE_TEST_EXISTS));

  // A pid reused by another program: never reported as a tunnel, never signalled.
  GSubprocess* other =
      g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "/bin/sleep", "30", nullptr);
  int otherPid = std::stoi(g_subprocess_get_identifier(other));
  test::writeFile(pidFile, std::to_string(otherPid));
  runTask(controller->syncStatus());
  test::runLoopUntil([&] { return seen.size() == 3; });
  EXPECT_EQ(seen,
            (std::vector<Kind>{Kind::kDisconnected, Kind::kDisconnected, Kind::kDisconnected}));

  // A start that fails (no such configuration: the helper refuses it) ends in VpnError naming
  // the exit code and the helper's reason; a stop from there must not signal the other
  // program behind the pid file.
  runTask(controller->connect(nullptr, dir_.file("missing.ovpn")));
  test::runLoopUntil([&] { return controller->state()->is(Kind::kError); });
  const VpnError* error = asVpnError(controller->state());
  ASSERT_TRUE(error->message().has_value());
  EXPECT_EQ(
      error->message()->rfind("OpenVPN exited with code " +
                                  std::to_string(kTunnelHelperFileRefused) + ": velmora-tunnel: ",
                              0),
      0u)
      << *error->message();
  test::writeFile(pidFile, std::to_string(otherPid));
  runTask(controller->disconnect());
  EXPECT_TRUE(controller->state()->is(Kind::kDisconnected)) << "nothing to stop";
  EXPECT_FALSE(log_.hasPrefix("VPN stopped with code")) << "no kill was started";
  EXPECT_TRUE(OpenVpnPidFile::isRunning(otherPid));
  g_subprocess_force_exit(other);
  g_subprocess_wait(other, nullptr, nullptr);
  g_object_unref(other);

  // An untrusted pid file (a link) is treated as absent and left alone.
  unlink(pidFile.c_str());
  ASSERT_EQ(symlink("/proc/self/stat", pidFile.c_str()), 0);
  EXPECT_EQ(controller->pidFile().readPid(), std::nullopt);
  unlink(pidFile.c_str());
}

}  // namespace
}  // namespace velmora
