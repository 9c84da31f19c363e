// The OpenVPN connection controller on Linux: starts OpenVPN through the current executor,
// follows its output lines, pid file and exit code, stops it with "kill", and publishes the
// tunnel's state on a broadcast stream.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "appcore/domain/vpn/vpn_controller.h"
#include "appcore/platform/async/async_mutex.h"

namespace velmora {

// Fixed file locations; tests give each controller its own.
struct OpenVpnPaths {
  std::string pidFile = "/tmp/velmora_openvpn.pid";
  // Where a packaged OpenVPN inside a mounted AppImage is copied so that sudo can run it.
  std::string exportedExecutable = "/tmp/velmora_openvpn";
  // Folder of the packaged "openvpn"; empty: the folder of the running program.
  std::string programDir;
};

class LinuxOpenVpnController : public VpnController,
                               public std::enable_shared_from_this<LinuxOpenVpnController> {
 public:
  // Use create(): callbacks of the child processes hold the controller weakly.
  static std::shared_ptr<LinuxOpenVpnController> create(CommandExecutorPtr executor,
                                                        OpenVpnPaths paths = {});
  ~LinuxOpenVpnController() override;

  Task<void> connect(VpnServerPtr server, std::string configPath) override;
  void prepare() override;
  Task<void> disconnect() override;
  BroadcastStream<VpnStatePtr> statusStream() const override { return status_.stream(); }
  Task<void> syncStatus() override;
  Task<void> dispose() override;

  VpnStatePtr state() const override { return state_; }
  CommandExecutorPtr executor() const override { return executor_; }
  void setExecutor(CommandExecutorPtr executor) override { executor_ = std::move(executor); }

  // The OpenVPN to run: the system's if it is 2.5 or later, else the packaged one (copied
  // out of an AppImage mount).  Throws OpenVpnClientNotFoundException or
  // OpenVpnClientNeedUpdateException.
  Task<std::string> _resolveOpenVpnExecutable();

  // The OpenVPN of the last resolution while that file is still an executable, else a new
  // resolution; callers that come while one runs share it.
  Task<std::string> openVpnExecutable();

  const std::string& resolvedOpenVpnPath() const { return _resolvedOpenVpnPath; }
  const OpenVpnPaths& paths() const { return paths_; }

  // The pid in the pid file when the file is trusted (a regular file, not a link, owned by
  // the superuser or this user) and holds a positive decimal number.
  std::optional<int> _readPid() const;
  // The process exists, has not ended, and is an OpenVPN (by its name or executable), so
  // that a pid reused by another program is never reported as a tunnel nor signalled.
  static bool _isOpenVpnAlive(int pid);

 private:
  struct CredentialsFile;
  LinuxOpenVpnController(CommandExecutorPtr executor, OpenVpnPaths paths);

  void _setState(VpnStatePtr state);
  void _cleanupPidIfDead();
  std::string packagedDir() const;
  Task<std::string> exportExecutable(std::string source);
  void onOpenVpnExit(const std::shared_ptr<StartedProcess>& process, bool viaPkexec, int code,
                     const std::string& lastLine);

  CommandExecutorPtr executor_;
  OpenVpnPaths paths_;
  BroadcastController<VpnStatePtr> status_;
  VpnStatePtr state_;
  std::shared_ptr<StartedProcess> process_;
  Subscription outSub_;
  Subscription errSub_;
  Subscription killOutSub_;
  Subscription killErrSub_;
  std::string _resolvedOpenVpnPath;
  AsyncMutex resolving_;
};

}  // namespace velmora
