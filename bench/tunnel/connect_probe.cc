// Click to VpnConnected through MainViewModel (download from the sandbox, normalise, start
// OpenVPN with the DefaultExecutor) against a bare "openvpn --config" of the same normalised
// file reaching "Initialization Sequence Completed", measured alternately in one run.  Needs
// root (the sandbox's OpenVPN server).  Prints the medians and their ratios (target <= 1.5)
// for a run's first connect and for its later ones, and the click on disconnect to
// VpnDisconnected against the bare OpenVPN's SIGTERM to its end (target <= 1.2).
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/util/log_line.h"
#include "appcore/util/string_utils.h"
#include "tests/sandbox/sandbox_fixture.h"
#include "tests/support/loop_harness.h"
#include "tests/support/private_home.h"
#include "tests/tunnel/bearer_interceptor.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Timings {
  double connect = -1;     // to "Initialization Sequence Completed" / VpnConnected
  double disconnect = -1;  // SIGTERM to the process's end / the click to VpnDisconnected
};

// Bare OpenVPN: start, wait for the line, stop.
Timings bareRun(const std::string& config, const std::string& auth) {
  auto start = Clock::now();
  const char* argv[] = {"/usr/sbin/openvpn", "--config",   config.c_str(),
                        "--auth-user-pass",  auth.c_str(), nullptr};
  GSubprocess* p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(p));
  double ms = -1;
  while (char* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) {
    bool done = strstr(line, "Initialization Sequence Completed") != nullptr;
    g_free(line);
    if (done) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  const auto stop = Clock::now();
  g_subprocess_send_signal(p, SIGTERM);
  g_subprocess_wait(p, nullptr, nullptr);
  const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
  g_object_unref(in);
  g_object_unref(p);
  return {ms, stopMs};
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::printf("connect_probe: skipped (needs root for the sandbox's OpenVPN server)\n");
    return 0;
  }
  test::PrivateHome home;
  setLogSink([](std::string_view) {});
  test::SandboxFixture sandbox(test::SandboxOptions{{"--openvpn"}, true});
  char tmpl[] = "/tmp/velmora-connect-probe.XXXXXX";
  std::string dir = g_mkdtemp(tmpl);
  OpenVpnPaths paths;
  // The tunnel is the tree's helper's, in root's run folder.
  paths.helper = VELMORA_TEST_TUNNEL_HELPER;
  paths.exportedExecutable = dir + "/exported";
  auto prefs = std::make_shared<PreferencesStore>(dir + "/prefs.json");
  HttpClientSettings settings;
  settings.extraCaFile = sandbox.caFile();
  auto client = HttpClient::create(settings);
  client->addInterceptor(std::make_shared<test::BearerInterceptor>(sandbox.login()));
  // The app's providers with the probe's own files and a client that trusts the sandbox.
  auto overrides = [&]() -> std::vector<ProviderOverride> {
    return {sharedPrefsProvider.overrideWithValue(prefs),
            openVpnPathsProvider.overrideWithValue(paths),
            fileDownloadServiceProvider.overrideWith(
                [client](Ref&) { return std::make_shared<FileDownloadService>(client); })};
  };
  VpnServer server = VpnServer::fromJson(nlohmann::json::parse(sandbox.server(1).dump()));
  test::runTask(prefs->setString(kCurrentVpnServerKey, encodeCurrentVpnServer(server)));

  // One click to VpnConnected and back to VpnDisconnected on the main view model of `c`.
  auto clickToConnected = [](ProviderContainer& c) {
    auto vm = c.notifier(mainViewModelProvider);
    auto start = Clock::now();
    test::runTask(vm->onConnectClicked());
    test::runLoopUntil([&] {
      return c.read(mainViewModelProvider).requireValue().vpnStatus->is(VpnState::Kind::kConnected);
    });
    Timings t;
    t.connect = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto stop = Clock::now();
    test::runTask(vm->onConnectClicked());
    test::runLoopUntil([&] {
      return c.read(mainViewModelProvider)
          .requireValue()
          .vpnStatus->is(VpnState::Kind::kDisconnected);  // OpenVPN has ended
    });
    t.disconnect = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
    return t;
  };
  auto built = [](ProviderContainer& c) {
    auto sub = c.listen(mainViewModelProvider, [](const AsyncValue<MainScreenState>&) {});
    test::runLoopUntil([&] { return c.read(mainViewModelProvider).hasData(); });
    return sub;
  };
  std::string auth = dir + "/bare_auth.txt";
  g_file_set_contents_full(auth.c_str(), (server.userName + "\n" + server.userPassword).c_str(), -1,
                           G_FILE_SET_CONTENTS_NONE, 0600, nullptr);
  auto bareRound = [&] {
    std::string docs = test::runTask(FileDownloadService::documentsDirectory());
    std::string normalized = docs + "/velmora/cache/vpn/" + urlToBase64Name(server.vpnConfigUrl) +
                             ".ovpn.normalized.ovpn";
    return bareRun(normalized, auth);  // waits for the bare OpenVPN's end
  };

  // The controller is one object for the whole run of the app: its first connect also locates
  // OpenVPN (overlapping the download), later connects reuse what it found.  Both are measured:
  // each first connect in a container of its own, the later ones in one container.
  const int rounds = 7;
  std::vector<double> first, later, bare, stops, bareStops;
  auto keep = [](std::vector<double>& connects, std::vector<double>& disconnects, Timings t) {
    connects.push_back(t.connect);
    disconnects.push_back(t.disconnect);
  };
  for (int i = 0; i < rounds; ++i) {
    ProviderContainer c(overrides());
    auto sub = built(c);
    keep(first, stops, clickToConnected(c));
    keep(bare, bareStops, bareRound());
  }
  {
    ProviderContainer c(overrides());
    auto sub = built(c);
    clickToConnected(c);
    for (int i = 0; i < rounds; ++i) {
      keep(later, stops, clickToConnected(c));
      keep(bare, bareStops, bareRound());
    }
  }
  double b = median(bare), f = median(first), l = median(later);
  double bs = median(bareStops), s = median(stops);
  std::printf(
      "bare openvpn --config to Initialization Sequence Completed (median of %d): %.1f ms\n",
      2 * rounds, b);
  std::printf("click to VpnConnected, a run's later connects (median of %d): %.1f ms, ratio %.2f\n",
              rounds, l, l / b);
  std::printf("click to VpnConnected, a run's first connect (median of %d): %.1f ms, ratio %.2f\n",
              rounds, f, f / b);
  std::printf("target: ratio <= 1.5\n");
  std::printf("bare openvpn, SIGTERM to its end (median of %d): %.1f ms\n", 2 * rounds, bs);
  std::printf("click to VpnDisconnected (median of %d): %.1f ms, ratio %.2f\n", 2 * rounds, s,
              s / bs);
  std::printf("target: ratio <= 1.2\n");
  std::string rm = "rm -rf " + dir;
  return system(rm.c_str()) == 0 ? 0 : 1;
}
