// The OpenVPN connection controller on Linux: starts the tunnel through the root-side helper
// (velmora-tunnel, run by the current executor), follows it over OpenVPN's management socket,
// stops it with a signal sent over that socket, and publishes the tunnel's state on a
// broadcast stream.  Finding a suitable OpenVPN for the user's messages is the locator's part.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appcore/data/vpn/open_vpn_locator.h"
#include "appcore/data/vpn/open_vpn_management_client.h"
#include "appcore/data/vpn/open_vpn_paths.h"
#include "appcore/data/vpn/open_vpn_pid_file.h"
#include "appcore/domain/vpn/vpn_controller.h"
#include "appcore/platform/async/async_mutex.h"

namespace velmora {

class LinuxOpenVpnController : public VpnController,
                               public std::enable_shared_from_this<LinuxOpenVpnController> {
 public:
  // How long a stopped OpenVPN may take to end (it may first tell the server goodbye) before
  // the stop counts as failed.
  static constexpr std::chrono::milliseconds kStopBound = std::chrono::seconds(15);
  // How long the network must have been back before the tunnel is told to reconnect.
  static constexpr std::chrono::milliseconds kNetworkSettle = std::chrono::milliseconds(1500);

  // Use create(): callbacks of the child process and the socket hold the controller weakly.
  static std::shared_ptr<LinuxOpenVpnController> create(
      CommandExecutorPtr executor, OpenVpnPaths paths = {},
      std::chrono::milliseconds stopBound = kStopBound);
  ~LinuxOpenVpnController() override;

  // Never starts a second tunnel beside one of ours: a stop under way is waited for, and a
  // running tunnel is stopped first.
  Task<void> connect(VpnServerPtr server, std::string configPath) override;
  void prepare() override;
  // Completes once the stop is under way.  A start not yet attached to its management socket
  // is stopped as soon as it is; VpnDisconnected follows only once OpenVPN is gone.
  Task<void> disconnect() override;
  BroadcastStream<VpnStatePtr> statusStream() const override { return status_.stream(); }
  Task<void> syncStatus() override;
  std::optional<TunnelSession> session() const override { return session_; }
  BroadcastStream<TunnelSession> sessionStream() const override { return sessions_.stream(); }
  BroadcastStream<std::string> noticeStream() const override { return notices_.stream(); }
  std::optional<TunnelDns> dns() const override { return dns_; }
  Task<void> dispose() override;

  VpnStatePtr state() const override { return state_; }
  CommandExecutorPtr executor() const override { return executor_; }
  void setExecutor(CommandExecutorPtr executor) override { executor_ = std::move(executor); }

  OpenVpnLocator& locator() { return locator_; }
  const OpenVpnPidFile& pidFile() const { return pidFile_; }
  const OpenVpnPaths& paths() const { return paths_; }
  // OpenVPN's pid as its management interface told it; nothing while not attached.
  std::optional<int> openVpnPid() const;
  // GIO's network monitor reported the network as available or not.  After a time without
  // network, the tunnel is told to rebuild itself at once instead of after its ping timeout.
  void onNetworkAvailable(bool available);

 private:
  struct Run;
  struct Attachment;
  LinuxOpenVpnController(CommandExecutorPtr executor, OpenVpnPaths paths,
                         std::chrono::milliseconds stopBound);

  void _setState(VpnStatePtr state);
  std::string _helperPath() const;
  Task<void> _start(VpnServerPtr server, std::string configPath);
  // Attaches to the management socket of the latest start once OpenVPN has made it.
  Task<void> _attachToStart(std::shared_ptr<Run> run);
  // Takes the connection when it belongs to `run`'s OpenVPN (or, without a run, to any
  // tunnel of this user), turns on the notifications and takes the current state.
  Task<bool> _attach(std::shared_ptr<OpenVpnManagementClient> client, std::shared_ptr<Run> run);
  void _onMessage(const std::shared_ptr<Attachment>& attachment, const ManagementMessage& m);
  void _onState(const ManagementMessage& m);
  void _onPasswordQuery(const std::shared_ptr<Attachment>& attachment, const ManagementMessage& m);
  void _onManagementClosed(const std::shared_ptr<Attachment>& attachment);
  void _onProcessExit(const std::shared_ptr<Run>& run, int code, const std::string& lastLine);
  // The tunnel ended without being asked to: an error that says so and why.
  void _publishEnded(const std::string& fallbackReason);
  void _clearSession();
  // Reads what the up step did with the pushed name servers; tells a failure once per connect.
  void _takeDnsStatus();
  // The server refused the credentials.
  void _setAuthFailed();
  // Stops the tunnel: a signal over the socket, else the helper's stop through the executor.
  // Ends in VpnDisconnected, VpnError, or VpnDisconnecting for a refused stop without a reason.
  Task<void> _stop();
  Task<void> _stopHolding(AsyncMutex::Lock lock);
  Task<void> _stopUnreachable(int pid);
  Task<bool> _awaitEnd(std::optional<int> pid);
  // The management connection in use is open.
  bool _attached() const;
  bool _startRuns() const;
  bool _tunnelRuns() const;
  void _sendReconnect();
  // A tunnel a version before the helper left running, by its pid file in /tmp.
  std::optional<int> _legacyTunnelPid() const;
  // Follows the end of a tunnel whose management interface does not answer, through a pidfd.
  void _watchUnreachable(int pid);
  void _unwatchUnreachable();

  CommandExecutorPtr executor_;
  OpenVpnPaths paths_;
  OpenVpnLocator locator_;
  OpenVpnPidFile pidFile_;
  std::chrono::milliseconds stopBound_;
  BroadcastController<VpnStatePtr> status_;
  BroadcastController<TunnelSession> sessions_;
  BroadcastController<std::string> notices_;
  VpnStatePtr state_;
  std::optional<TunnelSession> session_;
  std::optional<TunnelDns> dns_;
  // The DNS warning of this connect has been told.
  bool dnsTold_ = false;
  std::shared_ptr<Run> run_;                // the latest start
  std::shared_ptr<Attachment> attachment_;  // the management connection in use
  // The server's credentials of the latest connect, for OpenVPN's password query; in memory
  // only.
  std::string userName_;
  std::string userPassword_;
  bool stopAsked_ = false;
  // The tunnel followed now has been up (CONNECTED) at least once.
  bool wasUp_ = false;
  // Why the tunnel went down last, as OpenVPN said it (>FATAL, EXITING or RECONNECTING).
  std::string reason_;
  std::string lastErrorLog_;
  Subscription outSub_;
  Subscription errSub_;
  Subscription stopOutSub_;
  Subscription stopErrSub_;
  bool networkAvailable_ = true;
  guint networkSettle_ = 0;
  gulong networkSignal_ = 0;
  guint unreachableWatch_ = 0;
  // Ends the pause of a wait for the tunnel's end early; set while such a wait pauses.
  std::function<void()> wakeEnd_;
  // Starts and stops one at a time, so that no start overtakes a stop.
  AsyncMutex lifecycle_;
  // The stop that disconnect() left running; declared after the mutex whose lock it holds.
  Task<void> stopping_;
};

}  // namespace velmora
