// NetworkServerRepository: a thin pass-through to VpnApi.getServers.
#include "appcore/data/repository/network_server_repository.h"

#include <utility>

namespace velmora {

NetworkServerRepository::NetworkServerRepository(std::shared_ptr<VpnApi> api)
    : api_(std::move(api)) {}

Task<VpnServersInfo> NetworkServerRepository::getCollection(int64_t page, std::string search) {
  // api_ is read through this, but only before the first suspension; nothing after the co_await
  // touches the repository, and any failure passes through unchanged.
  VpnServersInfo servers = co_await api_->getServers(page, std::move(search));
  co_return servers;
}

}  // namespace velmora
