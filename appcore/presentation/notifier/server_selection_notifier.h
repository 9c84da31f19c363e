// The user's tap on a server row: the access check with the service when the server needs
// one, then the server becomes current and the main screen and the catalogue start over.  A
// server that cannot be stored ends the selection with CurrentServerNotSavedException.
#pragma once

#include <memory>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

// State: data with no server (idle, or the last selection succeeded), data with a server (its
// selection runs), or the error of the last selection.  Never loading.
class ServerSelectionNotifier : public AsyncNotifier<VpnServerPtr>,
                                public std::enable_shared_from_this<ServerSelectionNotifier> {
 public:
  Task<VpnServerPtr> build() override;

  // Selections are not serialised: a second one while the first waits for the service runs
  // beside it, and whichever stores last decides the current server.
  Task<void> selectServer(VpnServerPtr server);
};

}  // namespace velmora
