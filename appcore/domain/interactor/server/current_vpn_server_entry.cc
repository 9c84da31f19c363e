// Encoding and decoding of the current-server entry.
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"

#include <nlohmann/json.hpp>

#include "appcore/util/json_record.h"

namespace velmora {

std::string encodeCurrentVpnServer(const VpnServer& server) {
  // dump() with no indent gives the compact form, and ordered_json keeps toJson's key order.
  return server.toJson().dump();
}

VpnServer decodeCurrentVpnServer(std::string_view text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // Only parse errors are rewrapped here; text that parses but is not a server record fails in
    // fromJson below.
    throw JsonFormatError(std::string("the stored current server is not JSON: ") + e.what());
  }
  return VpnServer::fromJson(json);
}

}  // namespace velmora
