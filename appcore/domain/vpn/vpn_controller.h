// The tunnel controller: the only component that starts and stops OpenVPN.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "appcore/domain/command/command_executor.h"
#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/vpn/tunnel_dns.h"
#include "appcore/domain/vpn/tunnel_session.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class VpnController {
 public:
  virtual ~VpnController() = default;

  // Completes once OpenVPN has been started (not when the tunnel is up).  `server` gives the
  // credentials; it may be null.
  virtual Task<void> connect(VpnServerPtr server, std::string configPath) = 0;
  // Starts, in the background, the part of connecting that needs no configuration yet
  // (finding the program to run), so that it overlaps the caller's own preparation.  Errors
  // are left for connect to report.
  virtual void prepare() {}
  // Completes once the stop command has been started, or at once when nothing runs.
  virtual Task<void> disconnect() = 0;
  virtual BroadcastStream<VpnStatePtr> statusStream() const = 0;
  // The live tunnel's figures while it is connected; nothing otherwise.
  virtual std::optional<TunnelSession> session() const = 0;
  // Every new value of session(); nothing is published while no tunnel is up.
  virtual BroadcastStream<TunnelSession> sessionStream() const = 0;
  // Things worth telling the user that change no state: the tunnel came up with errors, its
  // DNS settings were not applied.  One text per notice.
  virtual BroadcastStream<std::string> noticeStream() const = 0;
  // What the connected tunnel does with name lookups, as its up step left it; nothing while no
  // tunnel is up or the tunnel's up step said nothing.
  virtual std::optional<TunnelDns> dns() const = 0;
  // Finds a tunnel of this user that an earlier run left running, takes its real state and
  // follows it.
  virtual Task<void> syncStatus() = 0;
  virtual Task<void> dispose() = 0;

  virtual VpnStatePtr state() const = 0;
  virtual CommandExecutorPtr executor() const = 0;
  virtual void setExecutor(CommandExecutorPtr executor) = 0;
};

using VpnControllerPtr = std::shared_ptr<VpnController>;

}  // namespace velmora
