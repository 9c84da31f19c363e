// The service's server list, one page at a time.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/domain/entity/server/vpn_servers_info.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class ServerRepository {
 public:
  virtual ~ServerRepository() = default;
  // Pages count from 1.  Fails as the service call fails.
  virtual Task<VpnServersInfo> getCollection(int64_t page, std::string search) = 0;
};

}  // namespace velmora
