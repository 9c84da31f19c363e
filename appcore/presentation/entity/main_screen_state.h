// What the main screen shows: the tunnel state, the current server and its loading status.
#pragma once

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/presentation/entity/server_status.h"

namespace velmora {

struct MainScreenState {
  VpnStatePtr vpnStatus;
  ServerStatus serverStatus = ServerStatus::loaded;
  VpnServerPtr server;

  // The same server with another tunnel state; the server counts as loaded.
  MainScreenState copyWith(VpnStatePtr status) const {
    return MainScreenState{std::move(status), ServerStatus::loaded, server};
  }
};

}  // namespace velmora
