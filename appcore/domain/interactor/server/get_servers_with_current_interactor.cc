// The merge: the stored record (not the service's copy of it) heads page 1; the service's
// first entry equal to it (same id and ip) is dropped from every page.
#include "appcore/domain/interactor/server/get_servers_with_current_interactor.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "appcore/domain/interactor/server/current_vpn_server_entry.h"

namespace velmora {

GetServersWithCurrentInteractor::GetServersWithCurrentInteractor(
    std::shared_ptr<ServerRepository> repository, std::shared_ptr<PreferencesStore> prefs)
    : repository_(std::move(repository)), prefs_(std::move(prefs)) {}

Task<VpnServersInfo> GetServersWithCurrentInteractor::execute(ServerListParams params) {
  // The catalogue lists everything: it never asks the service to search.
  std::string noSearch;
  std::optional<std::string> stored = co_await prefs_->getString(kCurrentVpnServerKey);
  if (!stored) {
    VpnServersInfo page = co_await repository_->getCollection(params.page, noSearch);
    co_return page;
  }

  auto current = std::make_shared<const VpnServer>(decodeCurrentVpnServer(*stored));
  VpnServersInfo page = co_await repository_->getCollection(params.page, noSearch);

  std::vector<VpnServerPtr> servers;
  servers.reserve(page.servers.size() + 1);
  if (params.page <= 1) servers.push_back(current);
  bool removed = false;
  for (const VpnServerPtr& server : page.servers) {
    if (!removed && *server == *current) {
      removed = true;
      continue;
    }
    servers.push_back(server);
  }
  co_return page.copyWith(std::move(servers));
}

}  // namespace velmora
