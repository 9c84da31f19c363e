// What following a connected tunnel costs the app: CPU while OpenVPN reports its byte counts
// every second, and resident memory over a long session with reconnects forced through the
// server.  The controller runs as the app runs it (the tree's helper started as root, the
// management socket, the session stream listened to as the main screen does); the screen's own
// one-second timer is not part of it.  Needs root (the sandbox's OpenVPN server).
//
//   session_probe [--seconds 60] [--minutes 10] [--reconnects 20]
//
// Prints the CPU of the connected seconds as a share of one core beside the same process's
// idle main loop over as many seconds (target <= 0.5 %), and the RSS growth from the first
// connect to the end of the session (target <= 1 MB).
#include <gio/gio.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/util/log_line.h"
#include "appcore/util/vpn/vpn_utils.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"

using namespace velmora;
using namespace std::chrono_literals;
using Kind = VpnState::Kind;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long rssKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Share of one core used by this process while the loop runs for `seconds`.
double cpuShareOver(int seconds) {
  const double before = cpuSeconds();
  test::runLoopFor(std::chrono::seconds(seconds));
  return (cpuSeconds() - before) / seconds * 100.0;
}

int option(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("session_probe: skipped (needs root for the sandbox's OpenVPN server)\n");
    return 0;
  }
  const int seconds = option(argc, argv, "--seconds", 60);
  const int minutes = option(argc, argv, "--minutes", 10);
  const int reconnects = option(argc, argv, "--reconnects", 20);
  setLogSink([](std::string_view) {});

  test::SandboxFixture sandbox(test::SandboxOptions{{"--openvpn"}, true});
  test::SandboxJson record = sandbox.server(1);
  const std::string config =
      sandbox
          .request("GET", record["vpnConfigUrl"], {{"Authorization", "Bearer " + sandbox.login()}})
          .body;
  char pattern[] = "/tmp/velmora-session-probe.XXXXXX";
  const std::string dir = g_mkdtemp(pattern);
  const std::string configPath = dir + "/server.ovpn";
  std::ofstream(configPath) << normalizeOvpnText(config).text;

  OpenVpnPaths paths;
  paths.helper = VELMORA_TEST_TUNNEL_HELPER;
  paths.exportedExecutable = dir + "/exported";
  auto controller = LinuxOpenVpnController::create(std::make_shared<DefaultExecutor>(), paths);
  long sessions = 0;
  auto sessionSub = controller->sessionStream().listen([&](const TunnelSession&) { ++sessions; });
  auto server = std::make_shared<VpnServer>();
  server->userName = record["userName"];
  server->userPassword = record["userPassword"];

  const double idle = cpuShareOver(seconds);
  test::runTask(controller->connect(server, configPath));
  test::runLoopUntil([&] { return controller->state()->is(Kind::kConnected); }, 30s);
  // The first seconds after the connect (the handshake's last packets, the first counts) are
  // not the steady state being measured.
  test::runLoopFor(3s);
  const long sessionsBefore = sessions;
  const double connected = cpuShareOver(seconds);
  std::printf("CPU, idle main loop of the same process over %d s: %.3f %% of one core\n", seconds,
              idle);
  std::printf(
      "CPU, connected with byte counts every second over %d s: %.3f %% of one core "
      "(%ld session updates), target <= 0.5 %%\n",
      seconds, connected, sessions - sessionsBefore);
  std::fflush(stdout);

  const long rssStart = rssKb();
  const auto pause = std::chrono::milliseconds(minutes * 60 * 1000 / (reconnects + 1));
  int reconnected = 0;
  for (int i = 0; i < reconnects; ++i) {
    test::runLoopFor(pause);
    const int pid = sandbox.openVpnInfo()["pid"];
    if (pid <= 0 || kill(pid, SIGHUP) != 0) break;
    test::runLoopUntil([&] { return controller->state()->is(Kind::kReconnecting); }, 30s);
    test::runLoopUntil([&] { return controller->state()->is(Kind::kConnected); }, 90s);
    if (controller->state()->is(Kind::kConnected)) ++reconnected;
  }
  test::runLoopFor(pause);
  const long rssEnd = rssKb();
  std::printf(
      "RSS over %d min connected with %d of %d reconnects: %ld kB to %ld kB, growth "
      "%ld kB, target <= 1024 kB\n",
      minutes, reconnected, reconnects, rssStart, rssEnd, rssEnd - rssStart);

  test::runTask(controller->disconnect());
  test::runLoopUntil([&] { return controller->state()->is(Kind::kDisconnected); }, 30s);
  test::runTask(controller->dispose());
  std::string rm = "rm -rf " + dir;
  return system(rm.c_str()) == 0 && reconnected == reconnects ? 0 : 1;
}
