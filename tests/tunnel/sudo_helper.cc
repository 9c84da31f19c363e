// Runs one controller scenario as the unprivileged test user (started by tunnel_sudo_test
// through runuser).  Secrets arrive on standard input, never in argv; the outcome is printed
// as "RESULT <state>" lines, and how many processes the controller started for a stop as
// "STOP STARTS <n>".
//   connect <config>        connect through "sudo -S" and the tree's helper, then disconnect
//   foreign <socket> <pid>  find the tunnel of another account at those paths, then try to stop it
#include <glib.h>

#include <iostream>
#include <memory>
#include <string>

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
  return !s->is(VpnState::Kind::kConnecting) && !s->is(VpnState::Kind::kDisconnecting) &&
         !s->is(VpnState::Kind::kReconnecting);
}

// The sudo executor, counting what it starts.
class CountingExecutor : public CommandExecutor {
 public:
  explicit CountingExecutor(CommandExecutorPtr inner) : inner_(std::move(inner)) {}
  Task<std::shared_ptr<StartedProcess>> start(std::string executable,
                                              std::vector<std::string> arguments) override {
    ++started;
    co_return co_await inner_->start(executable, arguments);
  }
  std::vector<std::string> commandLine(const std::string& executable,
                                       const std::vector<std::string>& arguments) const override {
    return inner_->commandLine(executable, arguments);
  }
  int started = 0;

 private:
  CommandExecutorPtr inner_;
};

void waitSettled(const std::shared_ptr<LinuxOpenVpnController>& c) {
  // The loop is woken now and then: a stop that waits for another account's process looks at
  // /proc.
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  test::runLoopUntil([&] { return settled(c->state()); }, std::chrono::seconds(40));
  g_source_remove(tick);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string scenario = argv[1];
  std::string sudoPassword, vpnUser, vpnPassword;
  std::getline(std::cin, sudoPassword);
  std::getline(std::cin, vpnUser);
  std::getline(std::cin, vpnPassword);

  OpenVpnPaths paths;  // this account's own run folder
  paths.helper = VELMORA_TEST_TUNNEL_HELPER;
  if (scenario == "foreign" && argc >= 4) {
    paths.managementSocket = argv[2];
    paths.pidFile = argv[3];
  }
  auto executor = std::make_shared<CountingExecutor>(std::make_shared<SudoExecutor>(sudoPassword));
  setLogSink([](std::string_view line) { std::cout << line << std::endl; });
  auto controller = LinuxOpenVpnController::create(executor, paths, std::chrono::seconds(2));
  try {
    if (scenario == "connect") {
      auto server = std::make_shared<VpnServer>();
      server->userName = vpnUser;
      server->userPassword = vpnPassword;
      test::runTask(controller->connect(server, argv[2]));
      waitSettled(controller);
      std::cout << "RESULT " << describe(controller->state()) << std::endl;
      if (controller->state()->is(VpnState::Kind::kConnected)) {
        const int before = executor->started;
        test::runTask(controller->disconnect());
        waitSettled(controller);
        std::cout << "RESULT " << describe(controller->state()) << std::endl;
        std::cout << "STOP STARTS " << executor->started - before << std::endl;
      }
    } else if (scenario == "foreign") {
      test::runTask(controller->syncStatus());
      std::cout << "RESULT " << describe(controller->state()) << std::endl;
      std::cout << "ATTACHED " << controller->openVpnPid().has_value() << std::endl;
      test::runTask(controller->disconnect());
      waitSettled(controller);
      std::cout << "RESULT " << describe(controller->state()) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << "RESULT exception " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
