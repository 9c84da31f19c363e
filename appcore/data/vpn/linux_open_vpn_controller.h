// The OpenVPN connection controller on Linux: starts OpenVPN through the current executor,
// follows its output lines, pid file and exit code, stops it with "kill", and publishes the
// tunnel's state on a broadcast stream.  Finding the program is the locator's part.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "appcore/data/vpn/open_vpn_locator.h"
#include "appcore/data/vpn/open_vpn_paths.h"
#include "appcore/data/vpn/open_vpn_pid_file.h"
#include "appcore/domain/vpn/vpn_controller.h"
#include "appcore/platform/async/async_mutex.h"

namespace velmora {

class LinuxOpenVpnController : public VpnController,
                               public std::enable_shared_from_this<LinuxOpenVpnController> {
 public:
  // How long a stopped OpenVPN may take to end after "kill" succeeded (it may first tell the
  // server goodbye) before the stop counts as failed.
  static constexpr std::chrono::milliseconds kStopBound = std::chrono::seconds(10);

  // Use create(): callbacks of the child processes hold the controller weakly.
  static std::shared_ptr<LinuxOpenVpnController> create(
      CommandExecutorPtr executor, OpenVpnPaths paths = {},
      std::chrono::milliseconds stopBound = kStopBound);
  ~LinuxOpenVpnController() override;

  // Never starts a second OpenVPN beside one of ours that still runs: a stop under way is
  // waited for, and a running OpenVPN is stopped first.
  Task<void> connect(VpnServerPtr server, std::string configPath) override;
  void prepare() override;
  // Completes once the stop is under way.  A start whose pid is not known yet is stopped as
  // soon as it is (the state stays VpnDisconnecting until then); VpnDisconnected follows only
  // once the process is gone.
  Task<void> disconnect() override;
  BroadcastStream<VpnStatePtr> statusStream() const override { return status_.stream(); }
  Task<void> syncStatus() override;
  Task<void> dispose() override;

  VpnStatePtr state() const override { return state_; }
  CommandExecutorPtr executor() const override { return executor_; }
  void setExecutor(CommandExecutorPtr executor) override { executor_ = std::move(executor); }

  OpenVpnLocator& locator() { return locator_; }
  const OpenVpnPidFile& pidFile() const { return pidFile_; }

 private:
  struct CredentialsFile;
  struct Run;
  LinuxOpenVpnController(CommandExecutorPtr executor, OpenVpnPaths paths,
                         std::chrono::milliseconds stopBound);

  void _setState(VpnStatePtr state);
  Task<void> _start(VpnServerPtr server, std::string configPath);
  // Stops the OpenVPN of the pid file, or of the start under way once it writes one; ends in
  // VpnDisconnected, VpnError, or VpnDisconnecting for a kill that failed without a reason.
  Task<void> _stop();
  Task<void> _stopHolding(AsyncMutex::Lock lock);
  Task<std::optional<int>> _awaitOpenVpnPid();
  Task<bool> _awaitEnd(int pid);
  // The process of the latest start has not ended.
  bool _startRuns() const;
  // That, or the pid file names a live OpenVPN.
  bool _ownOpenVpnRuns() const;
  void _onOpenVpnExit(const std::shared_ptr<Run>& run, int code, const std::string& lastLine);

  CommandExecutorPtr executor_;
  OpenVpnLocator locator_;
  OpenVpnPidFile pidFile_;
  std::chrono::milliseconds stopBound_;
  BroadcastController<VpnStatePtr> status_;
  VpnStatePtr state_;
  std::shared_ptr<Run> run_;  // the latest start
  Subscription outSub_;
  Subscription errSub_;
  Subscription killOutSub_;
  Subscription killErrSub_;
  // Starts and stops one at a time, so that no start overtakes a stop.
  AsyncMutex lifecycle_;
  // The stop that disconnect() left running; declared after the mutex whose lock it holds.
  Task<void> stopping_;
};

}  // namespace velmora
