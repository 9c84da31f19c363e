// Starting and stopping the real OpenVPN 2.6 client, through the tree's root-side helper, against
// the sandbox's real OpenVPN server, as root: a second click before OpenVPN answers on its
// management socket, after it, a quick reconnect, a stop that outlasts its bound, and what the
// run leaves on disk.  Every start goes through an executor that records the command lines and
// whether an OpenVPN it started earlier still ran at that moment.  To hold a start before
// OpenVPN runs (as an elevation prompt does while the user reads it), the executor can keep the
// helper behind a gate: a shell that execs it, in the same process, once the test opens the
// gate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "appcore/domain/exception/vpn/open_vpn_run_exceptions.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/openvpn_sandbox_suite.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using Kind = VpnState::Kind;

// The helper replaces itself with OpenVPN, so its process is OpenVPN's.
bool isOpenVpn(const std::string& executable) {
  return executable == VELMORA_TEST_TUNNEL_HELPER;
}

class RecordingExecutor : public CommandExecutor {
 public:
  struct Start {
    std::vector<std::string> argv;
    int pid = 0;
    // For an OpenVPN: whether one started earlier still ran when this one started.
    bool earlierOpenVpnAlive = false;
  };

  Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                              std::vector<std::string> arguments) override {
    Start record{commandLine(executable, arguments)};
    for (const Start& s : starts) {
      if (isOpenVpn(executable) && isOpenVpn(s.argv[0]) && OpenVpnPidFile::isOpenVpnAlive(s.pid)) {
        record.earlierOpenVpnAlive = true;
      }
    }
    std::vector<std::string> argv = record.argv;
    if (gated && isOpenVpn(executable)) {
      argv.insert(argv.begin(), {"-c", "read go && exec \"$0\" \"$@\""});
      executable = "/bin/sh";
    } else {
      executable = argv[0];
      argv.erase(argv.begin());
    }
    auto process = co_await DefaultExecutor().start(executable, argv);
    record.pid = process->pid();
    if (gated && isOpenVpn(record.argv[0])) gate = process;
    starts.push_back(record);
    co_return process;
  }

  std::vector<std::string> commandLine(const std::string& executable,
                                       const std::vector<std::string>& arguments) const override {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  std::vector<int> openVpnPids() const {
    std::vector<int> pids;
    for (const Start& s : starts) {
      if (isOpenVpn(s.argv[0])) pids.push_back(s.pid);
    }
    return pids;
  }

  bool gated = false;
  std::shared_ptr<StartedProcess> gate;
  std::vector<Start> starts;
};

class StartStopTest : public test::OpenVpnSandboxSuite {
 protected:
  void SetUp() override {
    OpenVpnSandboxSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    test::SandboxJson record = sandbox_->server(1);
    server_ = std::make_shared<VpnServer>();
    server_->userName = record["userName"];
    server_->userPassword = record["userPassword"];
    config_ = sandbox_
                  ->request("GET", record["vpnConfigUrl"],
                            {{"Authorization", "Bearer " + sandbox_->login()}})
                  .body;
  }

  void TearDown() override {
    for (int pid : executor_->openVpnPids()) {
      if (OpenVpnPidFile::isOpenVpnAlive(pid)) kill(pid, SIGKILL);
    }
  }

  // The sandbox's configuration; OpenVPN then says goodbye to the server when it is told to
  // stop, which takes it about two seconds: long enough to see a stop end too early.
  std::string writeConfig(const std::string& name, const std::string& remotePort = "") {
    std::string text = config_ + "\nexplicit-exit-notify 2\n";
    if (!remotePort.empty()) {
      size_t at = text.find("remote 127.0.0.1 ");
      EXPECT_NE(at, std::string::npos);
      text.replace(at, text.find('\n', at) - at, "remote 127.0.0.1 " + remotePort);
    }
    // The helper runs only what the app's normalising would leave as it is.
    test::writeFile(dir_.file(name), normalizeOvpnText(text).text, 0600);
    return dir_.file(name);
  }

  // The helper's run folder is root's one for every root tunnel (the tests that use it take
  // one lock in ctest).
  std::shared_ptr<LinuxOpenVpnController> makeController(
      std::chrono::milliseconds stopBound = LinuxOpenVpnController::kStopBound) {
    OpenVpnPaths paths;
    paths.helper = VELMORA_TEST_TUNNEL_HELPER;
    paths.exportedExecutable = dir_.file("velmora_openvpn");
    auto controller = LinuxOpenVpnController::create(executor_, paths, stopBound);
    // What each state found when it arrived: whether an OpenVPN of this test still ran.
    sub_ = controller->statusStream().listen([this](const VpnStatePtr& s) {
      bool alive = false;
      for (int pid : executor_->openVpnPids()) alive |= OpenVpnPidFile::isOpenVpnAlive(pid);
      seen_.push_back({s->kind(), alive});
    });
    return controller;
  }

  struct Seen {
    Kind kind;
    bool openVpnAlive;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Kind> kinds() const {
    std::vector<Kind> k;
    for (const Seen& s : seen_) k.push_back(s.kind);
    return k;
  }
  void waitFor(const std::shared_ptr<LinuxOpenVpnController>& c, Kind kind,
               std::chrono::milliseconds deadline = 20s) {
    test::runLoopUntil([&] { return c->state()->is(kind); }, deadline);
    // The stream delivers in a later loop iteration.
    test::runLoopUntil([&] { return !seen_.empty() && seen_.back().kind == kind; });
  }
  int killStarts() const {
    int n = 0;
    for (const auto& s : executor_->starts) n += !isOpenVpn(s.argv[0]);
    return n;
  }

  test::TempDir dir_;
  test::LogRecorder log_;
  std::shared_ptr<RecordingExecutor> executor_ = std::make_shared<RecordingExecutor>();
  std::shared_ptr<VpnServer> server_;
  std::string config_;
  std::vector<Seen> seen_;
  Subscription sub_;
};

TEST_F(StartStopTest, AClickBeforeOpenVpnAnswersStopsItOnceItDoes) {
  executor_->gated = true;
  auto c = makeController();
  runTask(c->connect(server_, writeConfig("c.ovpn")));
  ASSERT_TRUE(c->state()->is(Kind::kConnecting));
  ASSERT_NE(executor_->gate, nullptr);

  runTask(c->disconnect());
  waitFor(c, Kind::kDisconnecting);

  // The prompt is answered: OpenVPN runs, answers on its socket, and is stopped at once.
  runTask(executor_->gate->writeStdin("go\n"));
  waitFor(c, Kind::kDisconnected);
  EXPECT_EQ(seen_, (std::vector<Seen>{{Kind::kConnecting, false},
                                      {Kind::kDisconnecting, false},
                                      {Kind::kDisconnected, false}}));
  EXPECT_EQ(killStarts(), 0) << "the stop went over the management socket";
  EXPECT_EQ(executor_->starts.size(), 1u);
}

TEST_F(StartStopTest, AClickAfterThePidFileEndsOnlyOnceOpenVpnIsGone) {
  struct Case {
    const char* name;
    std::string remotePort;  // empty: the sandbox's server
    Kind before;
  };
  // Port 9 (discard) answers nothing, so OpenVPN stays connecting with its pid file written.
  for (const Case& k :
       {Case{"connecting", "9", Kind::kConnecting}, Case{"connected", "", Kind::kConnected}}) {
    SCOPED_TRACE(k.name);
    seen_.clear();
    auto c = makeController();
    runTask(c->connect(server_, writeConfig(std::string(k.name) + ".ovpn", k.remotePort)));
    test::waitUntil([&] { return c->openVpnPid().has_value(); });
    if (k.before == Kind::kConnected) waitFor(c, Kind::kConnected);
    ASSERT_TRUE(c->state()->is(k.before));
    ASSERT_EQ(c->openVpnPid(), executor_->openVpnPids().back());

    runTask(c->disconnect());
    waitFor(c, Kind::kDisconnected);
    ASSERT_GE(seen_.size(), 2u);
    EXPECT_EQ(seen_[seen_.size() - 2], (Seen{Kind::kDisconnecting, true}));
    EXPECT_EQ(seen_.back(), (Seen{Kind::kDisconnected, false}))
        << "VpnDisconnected only once OpenVPN has ended";
    EXPECT_FALSE(g_file_test(c->pidFile().path().c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(killStarts(), 0) << "no elevated process for a stop";
  }
}

TEST_F(StartStopTest, AnOpenVpnThatEndsByItselfWhileConnectedIsAnErrorNotConnected) {
  auto c = makeController();
  runTask(c->connect(server_, writeConfig("ends.ovpn", "")));
  waitFor(c, Kind::kConnected);
  auto pid = c->openVpnPid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(kill(*pid, SIGTERM), 0);  // stopped from outside, as a shutdown or another tool would
  waitFor(c, Kind::kError);
  const VpnError* error = asVpnError(c->state());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->errorIs<OpenVpnExitedException>());
  // OpenVPN's own word for it: this configuration says goodbye to the server first.
  EXPECT_EQ(error->message().value_or(""), "The tunnel ended: exit-with-notification");
  EXPECT_FALSE(g_file_test(c->pidFile().path().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(StartStopTest, AQuickReconnectWaitsForTheStopAndNeverRunsTwoOpenVpns) {
  auto c = makeController();
  std::string config = writeConfig("c.ovpn");
  runTask(c->connect(server_, config));
  waitFor(c, Kind::kConnected);

  runTask(c->disconnect());
  ASSERT_TRUE(c->state()->is(Kind::kDisconnecting));
  runTask(c->connect(server_, config), 30s);  // clicked again while the first still ends
  waitFor(c, Kind::kConnected);

  ASSERT_EQ(executor_->openVpnPids().size(), 2u);
  for (const auto& start : executor_->starts) {
    EXPECT_FALSE(start.earlierOpenVpnAlive)
        << "started beside a running OpenVPN: " << start.argv[0];
  }
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::kConnecting, Kind::kConnected, Kind::kDisconnecting,
                                        Kind::kDisconnected, Kind::kConnecting, Kind::kConnected}));
  EXPECT_EQ(c->openVpnPid(), executor_->openVpnPids()[1]);
}

TEST_F(StartStopTest, AStopThatOutlastsItsBoundIsAnErrorAndTheNextConnectStopsItFirst) {
  auto c = makeController(300ms);
  std::string config = writeConfig("c.ovpn");
  runTask(c->connect(server_, config));
  waitFor(c, Kind::kConnected);

  runTask(c->disconnect());
  waitFor(c, Kind::kError);
  const VpnError* error = asVpnError(c->state());
  ASSERT_TRUE(error->message().has_value());
  EXPECT_NE(error->message()->find("still runs 300 ms after it was told to stop"),
            std::string::npos)
      << *error->message();
  EXPECT_TRUE(seen_.back().openVpnAlive);

  // OpenVPN is still saying goodbye: a connect stops it before anything new starts.
  runTask(c->connect(server_, config), 30s);
  waitFor(c, Kind::kConnected);
  ASSERT_EQ(executor_->openVpnPids().size(), 2u);
  for (const auto& start : executor_->starts) EXPECT_FALSE(start.earlierOpenVpnAlive);
}

// Whatever holds the old fixed paths in the shared /tmp (a folder another account made where
// the pid file used to be) is nothing to the tunnel now; and the server's password reaches
// OpenVPN over its management socket only: it is in no file the run writes and on no command
// line.
TEST_F(StartStopTest, SecretsStayInMemoryAndSharedTmpHoldsNothingOfTheTunnel) {
  const std::string planted = "/tmp/velmora_openvpn.pid";
  struct stat st {};
  const bool plant = lstat(planted.c_str(), &st) != 0;
  if (plant) {
    ASSERT_EQ(system(("runuser -u nobody -- mkdir " + planted).c_str()), 0);
  }
  struct Unplant {
    bool plant;
    std::string path;
    ~Unplant() {
      if (plant) rmdir(path.c_str());
    }
  } unplant{plant, planted};
  const std::string secret = server_->userPassword;
  ASSERT_GE(secret.size(), 8u);

  auto c = makeController();
  std::string config = writeConfig("c.ovpn");
  runTask(c->connect(server_, config));
  waitFor(c, Kind::kConnected);
  const int pid = *c->openVpnPid();

  auto holdsSecret = [&](const std::string& path) {
    std::string text = test::readFile(path);
    return text.find(secret) != std::string::npos;
  };
  EXPECT_FALSE(holdsSecret("/proc/" + std::to_string(pid) + "/cmdline"));
  std::vector<std::string> written;
  for (const std::string& folder : {dir_.path(), tunnelRunDir(0)}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) written.push_back(entry.path());
    }
  }
  ASSERT_FALSE(written.empty());
  for (const std::string& path : written) EXPECT_FALSE(holdsSecret(path)) << path;
  EXPECT_FALSE(g_file_test((config + "_auth.txt").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(g_file_test(planted.c_str(), G_FILE_TEST_IS_DIR)) << "left alone";

  runTask(c->disconnect());
  waitFor(c, Kind::kDisconnected);
  EXPECT_EQ(killStarts(), 0);
}

// The helper starts OpenVPN on hold until the app answers on its socket; once released, a
// restart of the tunnel (a ping timeout, a network change) must not wait for the app again,
// which may have ended meanwhile.
TEST_F(StartStopTest, ATunnelRestartedAfterTheAppEndedDoesNotWaitForIt) {
  auto c = makeController();
  runTask(c->connect(server_, writeConfig("c.ovpn")));
  waitFor(c, Kind::kConnected);
  const int pid = *c->openVpnPid();
  runTask(c->dispose());  // the app ends; the tunnel goes on
  c.reset();
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  // Long enough for a restart on loopback, had nothing held it.
  test::runLoopFor(3s);

  seen_.clear();
  auto next = makeController();
  runTask(next->syncStatus());
  test::runLoopUntil([&] { return !seen_.empty(); });
  EXPECT_EQ(seen_.front().kind, Kind::kConnected)
      << "the restarted tunnel was up before the app came back";
  EXPECT_EQ(next->openVpnPid(), pid);
  runTask(next->disconnect());
  waitFor(next, Kind::kDisconnected);
}

// A tunnel that a version before the helper started (its pid file in /tmp, no management
// socket) is shown as connected, watched, and stopped through the helper, which proves from
// /proc that it is this user's before it signals it.
TEST_F(StartStopTest, ATunnelOfAnOlderVersionIsFoundAndStoppedThroughTheHelper) {
  const std::string legacy = kLegacyTunnelPidPath;
  struct stat st {};
  ASSERT_NE(lstat(legacy.c_str(), &st), 0)
      << legacy << " is there already; its owner must go first";
  const std::string config = writeConfig("legacy.ovpn");
  test::writeFile(dir_.file("legacy_auth.txt"), server_->userName + "\n" + server_->userPassword,
                  0600);
  const std::string auth = dir_.file("legacy_auth.txt");
  const char* argv[] = {"/usr/sbin/openvpn", "--config",   config.c_str(), "--auth-user-pass",
                        auth.c_str(),        "--writepid", legacy.c_str(), nullptr};
  GSubprocess* old = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
  ASSERT_NE(old, nullptr);
  const int oldPid = std::stoi(g_subprocess_get_identifier(old));
  struct Reap {
    GSubprocess* p;
    ~Reap() {
      if (g_subprocess_get_identifier(p)) g_subprocess_force_exit(p);
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
      unlink(kLegacyTunnelPidPath);
    }
  } reap{old};
  test::waitUntil([&] { return !test::readFile(legacy).empty(); });

  auto c = makeController();
  runTask(c->syncStatus());
  EXPECT_TRUE(c->state()->is(Kind::kConnected)) << c->state()->toString();
  EXPECT_FALSE(c->openVpnPid().has_value()) << "it has no management socket";

  runTask(c->disconnect());
  waitFor(c, Kind::kDisconnected, 30s);
  EXPECT_FALSE(OpenVpnPidFile::isRunning(oldPid));
  ASSERT_EQ(executor_->starts.size(), 1u);
  EXPECT_EQ(executor_->starts[0].argv,
            (std::vector<std::string>{VELMORA_TEST_TUNNEL_HELPER, "stop"}));
}

}  // namespace
}  // namespace velmora
