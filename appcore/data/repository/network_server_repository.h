// ServerRepository over the VPN service: each page is one getServers call.
#pragma once

#include <memory>

#include "appcore/data/network/vpn_api.h"
#include "appcore/domain/repository/server_repository.h"

namespace velmora {

class NetworkServerRepository : public ServerRepository {
 public:
  explicit NetworkServerRepository(std::shared_ptr<VpnApi> api);

  // The service's page as it came; its failures pass through unchanged.
  Task<VpnServersInfo> getCollection(int64_t page, std::string search) override;

 private:
  std::shared_ptr<VpnApi> api_;
};

}  // namespace velmora
