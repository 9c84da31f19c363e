// Stored current server first; otherwise a free server of page 1.
#include "appcore/domain/interactor/server/get_current_vpn_server_interactor.h"

#include <stdexcept>

#include "appcore/domain/interactor/server/current_vpn_server_entry.h"

namespace velmora {

Task<VpnServerPtr> GetCurrentVpnServerInteractor::execute(NoParams) {
  if (!co_await prefs_->containsKey(kCurrentVpnServerKey)) {
    VpnServersInfo page = co_await repository_->getCollection(1, "");
    if (!page.servers.empty()) {
      for (const auto& server : page.servers) {
        if (server && server->isFree()) co_return server;
      }
      throw std::runtime_error("Bad state: No element");
    }
  }
  auto text = co_await prefs_->getString(kCurrentVpnServerKey);
  if (!text) throw std::runtime_error("Bad state: No element");
  co_return std::make_shared<const VpnServer>(decodeCurrentVpnServer(*text));
}

}  // namespace velmora
