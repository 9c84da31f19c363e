// Runs one controller scenario as the unprivileged test user (started by tunnel_sudo_test
// through runuser).  Secrets arrive on standard input, never in argv; the outcome is printed
// as "RESULT <state>" lines.
#include <glib.h>

#include <iostream>
#include <memory>
#include <string>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/command/sudo_executor.h"
#include "appcore/data/vpn/linux_open_vpn_controller.h"
#include "appcore/domain/exception/base_exception.h"
#include "appcore/util/log_line.h"
#include "tests/support/loop_harness.h"

using namespace velmora;

namespace {

std::string describe(const VpnStatePtr& state) {
  std::string text = state->toString();
  if (const VpnError* e = asVpnError(state); e && e->error()) {
    try {
      std::rethrow_exception(e->error());
    } catch (const BaseException& b) {
      text += " class=" + b.className();
    } catch (...) {
    }
  }
  return text;
}

bool settled(const VpnStatePtr& s) {
  return !s->is(VpnState::Kind::kConnecting) && !s->is(VpnState::Kind::kDisconnecting);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string scenario = argv[1];
  OpenVpnPaths paths;
  paths.pidFile = std::string(argv[2]) + "/velmora_openvpn.pid";
  paths.exportedExecutable = std::string(argv[2]) + "/velmora_openvpn";
  std::string sudoPassword, vpnUser, vpnPassword;
  std::getline(std::cin, sudoPassword);
  std::getline(std::cin, vpnUser);
  std::getline(std::cin, vpnPassword);

  CommandExecutorPtr executor;
  if (scenario == "kill-direct") {
    executor = std::make_shared<DefaultExecutor>();
  } else {
    executor = std::make_shared<SudoExecutor>(sudoPassword);
  }
  // Every log line is printed as usual and noted, so the scenario can wait for the kill's end.
  bool killEnded = false;
  setLogSink([&killEnded](std::string_view line) {
    std::cout << line << std::endl;
    if (line.starts_with("VPN stopped with code: ")) killEnded = true;
  });
  auto controller = LinuxOpenVpnController::create(executor, paths);
  try {
    if (scenario == "connect") {
      auto server = std::make_shared<VpnServer>();
      server->userName = vpnUser;
      server->userPassword = vpnPassword;
      test::runTask(controller->connect(server, argv[3]));
      test::runLoopUntil([&] { return settled(controller->state()); }, std::chrono::seconds(30));
      std::cout << "RESULT " << describe(controller->state()) << std::endl;
      if (controller->state()->is(VpnState::Kind::kConnected)) {
        test::runTask(controller->disconnect());
        test::runLoopUntil([&] { return settled(controller->state()); }, std::chrono::seconds(30));
        std::cout << "RESULT " << describe(controller->state()) << std::endl;
      }
    } else {  // kill-sudo, kill-direct: adopt the running tunnel, then try to stop it
      test::runTask(controller->syncStatus());
      std::cout << "RESULT " << describe(controller->state()) << std::endl;
      test::runTask(controller->disconnect());
      test::runLoopUntil([&] { return settled(controller->state()); }, std::chrono::seconds(30));
      // The kill command has ended, so its exit cannot change the state afterwards.
      test::runLoopUntil([&] { return killEnded; }, std::chrono::seconds(30));
      std::cout << "RESULT " << describe(controller->state()) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << "RESULT exception " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
