// Starting and stopping the real OpenVPN 2.6 client against the sandbox's real OpenVPN server,
// as root: a second click before OpenVPN wrote its pid file, after it, a quick reconnect, and a
// stop that outlasts its bound.  Every start goes through an executor that records the command
// lines and whether an OpenVPN it started earlier still ran at that moment.  To hold a start
// before its pid file exists (as an elevation prompt does while the user reads it), the
// executor can keep OpenVPN behind a gate: a shell that execs OpenVPN, in the same process,
// once the test opens the gate.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/domain/exception/vpn/open_vpn_client_exceptions.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/openvpn_sandbox_suite.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using Kind = VpnState::Kind;

bool isOpenVpn(const std::string& executable) {
  return executable.size() >= 7 && executable.compare(executable.size() - 7, 7, "openvpn") == 0;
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
    test::writeFile(dir_.file(name), text, 0600);
    return dir_.file(name);
  }

  std::shared_ptr<LinuxOpenVpnController> makeController(
      std::chrono::milliseconds stopBound = LinuxOpenVpnController::kStopBound) {
    OpenVpnPaths paths;
    paths.pidFile = dir_.file("velmora_openvpn.pid");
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

TEST_F(StartStopTest, AClickBeforeThePidFileStopsTheStartOnceItsPidIsKnown) {
  executor_->gated = true;
  auto c = makeController();
  runTask(c->connect(server_, writeConfig("c.ovpn")));
  ASSERT_TRUE(c->state()->is(Kind::kConnecting));
  ASSERT_NE(executor_->gate, nullptr);

  runTask(c->disconnect());
  waitFor(c, Kind::kDisconnecting);
  EXPECT_EQ(killStarts(), 0) << "no pid is known yet";

  // The prompt is answered: OpenVPN runs, writes its pid file, and is stopped at once.
  runTask(executor_->gate->writeStdin("go\n"));
  waitFor(c, Kind::kDisconnected);
  EXPECT_EQ(seen_, (std::vector<Seen>{{Kind::kConnecting, false},
                                      {Kind::kDisconnecting, false},
                                      {Kind::kDisconnected, false}}));
  ASSERT_EQ(killStarts(), 1);
  const auto& killLine = executor_->starts.back().argv;
  EXPECT_EQ(killLine[0].front(), '/') << "kill runs by its absolute path: " << killLine[0];
  EXPECT_EQ(killLine[1], "-SIGTERM");
  EXPECT_EQ(killLine[2], std::to_string(executor_->openVpnPids().at(0)));
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.find(" OpenVPN 2."), std::string::npos) << "output after the click is watched";
  }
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
    test::runLoopUntil([&] { return c->pidFile().liveOpenVpnPid().has_value(); });
    if (k.before == Kind::kConnected) waitFor(c, Kind::kConnected);
    ASSERT_TRUE(c->state()->is(k.before));

    runTask(c->disconnect());
    waitFor(c, Kind::kDisconnected);
    ASSERT_GE(seen_.size(), 2u);
    EXPECT_EQ(seen_[seen_.size() - 2], (Seen{Kind::kDisconnecting, true}));
    EXPECT_EQ(seen_.back(), (Seen{Kind::kDisconnected, false}))
        << "VpnDisconnected only once OpenVPN has ended";
    EXPECT_FALSE(g_file_test(c->pidFile().path().c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST_F(StartStopTest, AnOpenVpnThatEndsByItselfWhileConnectedIsAnErrorNotConnected) {
  auto c = makeController();
  runTask(c->connect(server_, writeConfig("ends.ovpn", "")));
  waitFor(c, Kind::kConnected);
  auto pid = c->pidFile().liveOpenVpnPid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(kill(*pid, SIGTERM), 0);  // stopped from outside, as a shutdown or another tool would
  waitFor(c, Kind::kError);
  const VpnError* error = asVpnError(c->state());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->errorIs<OpenVpnExitedException>());
  EXPECT_NE(error->message().value_or("").find("OpenVPN exited with code 0"), std::string::npos)
      << error->message().value_or("");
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
  EXPECT_EQ(c->pidFile().liveOpenVpnPid(), executor_->openVpnPids()[1]);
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

}  // namespace
}  // namespace velmora
