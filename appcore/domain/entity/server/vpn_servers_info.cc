// VpnServersInfo's JSON form.
#include "appcore/domain/entity/server/vpn_servers_info.h"

#include "appcore/util/json_record.h"

namespace velmora {

// The paging fields are read first, then each server is built from its array item in the service's
// order.
VpnServersInfo VpnServersInfo::fromJson(const nlohmann::json& json) {
  JsonRecordReader r(json, "VpnServersInfo");
  VpnServersInfo info;
  info.hasMorePage = r.requiredBool("hasMorePage");
  info.totalCount = r.requiredInt("totalCount");
  info.onPage = r.requiredInt("onPage");
  const auto& servers = r.requiredArray("servers");
  // Each record gets its own shared pointer, so later lists and screens can share it without
  // copying.
  info.servers.reserve(servers.size());
  for (const auto& item : servers) {
    info.servers.push_back(std::make_shared<const VpnServer>(VpnServer::fromJson(item)));
  }
  return info;
}

// Every element is dereferenced, so the list must hold no null server pointers.
nlohmann::ordered_json VpnServersInfo::toJson() const {
  nlohmann::ordered_json j;
  j["hasMorePage"] = hasMorePage;
  j["totalCount"] = totalCount;
  j["onPage"] = onPage;
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : servers) list.push_back(s->toJson());
  j["servers"] = std::move(list);
  return j;
}

// The copy keeps hasMorePage, totalCount and onPage as they were, whatever the new list's length.
// For example, onPage stays 10 even when the current server is prepended to a page whose ten
// entries lack it, giving eleven.
VpnServersInfo VpnServersInfo::copyWith(std::vector<VpnServerPtr> otherServers) const {
  VpnServersInfo copy = *this;
  copy.servers = std::move(otherServers);
  return copy;
}

}  // namespace velmora
