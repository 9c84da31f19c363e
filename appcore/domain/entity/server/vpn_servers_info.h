// VpnServersInfo: one page of the service's server list.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "appcore/domain/entity/server/vpn_server.h"

namespace velmora {

struct VpnServersInfo {
  bool hasMorePage = false;
  int64_t totalCount = 0;
  int64_t onPage = 0;
  std::vector<VpnServerPtr> servers;  // in the service's order

  // One malformed server fails the whole page (JsonFormatError).
  static VpnServersInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  VpnServersInfo copyWith(std::vector<VpnServerPtr> otherServers) const;
};

}  // namespace velmora
