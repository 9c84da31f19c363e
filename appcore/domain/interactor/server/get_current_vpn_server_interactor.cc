// Stored current server first; otherwise a free server of page 1.
#include "appcore/domain/interactor/server/get_current_vpn_server_interactor.h"

#include <stdexcept>

#include "appcore/domain/exception/server/no_free_server_exception.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"

namespace velmora {

Task<VpnServerPtr> GetCurrentVpnServerInteractor::execute(NoParams) {
  if (!co_await prefs_->containsKey(kCurrentVpnServerKey)) {
    VpnServersInfo page = co_await repository_->getCollection(1, "");
    for (const auto& server : page.servers) {
      if (server && server->isFree()) co_return server;
    }
    // An empty page too: nothing is stored to fall back on.
    throw NoFreeServerException();
  }
  auto text = co_await prefs_->getString(kCurrentVpnServerKey);
  if (!text) throw std::runtime_error("Bad state: No element");
  co_return std::make_shared<const VpnServer>(decodeCurrentVpnServer(*text));
}

}  // namespace velmora
