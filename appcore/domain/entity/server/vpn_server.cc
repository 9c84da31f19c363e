// VpnServer's JSON form.
#include "appcore/domain/entity/server/vpn_server.h"

#include "appcore/util/json_record.h"

namespace velmora {

// The match is exact and case-sensitive, so "premium", an empty string or any unknown type all
// read as kDefault.
VpnServerType vpnServerTypeFromJson(const std::string& text) {
  return text == "PREMIUM" ? VpnServerType::kPremium : VpnServerType::kDefault;
}

const char* vpnServerTypeToJson(VpnServerType type) {
  return type == VpnServerType::kPremium ? "PREMIUM" : "DEFAULT";
}

// The record is built field by field, and only a fully read server is returned; a failure in any
// of the fifteen reads leaves no partial server.
VpnServer VpnServer::fromJson(const nlohmann::json& json) {
  JsonRecordReader r(json, "VpnServer");
  VpnServer s;
  s.id = r.requiredInt("id");
  s.country = r.requiredString("country");
  s.ip = r.requiredString("ip");
  s.ping = r.requiredInt("ping");
  s.iconUrl = r.requiredString("iconUrl");
  s.userName = r.requiredString("userName");
  s.userPassword = r.requiredString("userPassword");
  s.vpnConfigUrl = r.requiredString("vpnConfigUrl");
  s.downloadSpeed = r.requiredReal("downloadSpeed");
  s.uploadSpeed = r.requiredReal("uploadSpeed");
  s.hostName = r.requiredString("hostName");
  s.onlyAuth = r.requiredBool("onlyAuth");
  s.hourPriceInCoins = r.requiredInt("hourPriceInCoins");
  s.compatMode = r.requiredInt("compatMode");
  // The type passes through the lenient mapping, so only its being a string is checked, not its
  // value.
  s.type = vpnServerTypeFromJson(r.requiredString("type"));
  return s;
}

// ordered_json keeps insertion order, so the keys come out in the same order as fromJson reads
// them.
nlohmann::ordered_json VpnServer::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["country"] = country;
  j["ip"] = ip;
  j["ping"] = ping;
  j["iconUrl"] = iconUrl;
  j["userName"] = userName;
  j["userPassword"] = userPassword;
  j["vpnConfigUrl"] = vpnConfigUrl;
  j["downloadSpeed"] = downloadSpeed;
  j["uploadSpeed"] = uploadSpeed;
  j["hostName"] = hostName;
  j["onlyAuth"] = onlyAuth;
  j["hourPriceInCoins"] = hourPriceInCoins;
  j["compatMode"] = compatMode;
  // An unknown type seen by fromJson was already folded into kDefault, so a round trip writes it
  // back as "DEFAULT".
  j["type"] = vpnServerTypeToJson(type);
  return j;
}

}  // namespace velmora
