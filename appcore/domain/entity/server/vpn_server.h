// VpnServer: one VPN server as the service lists it.  Two servers are the same server when
// their id and ip match; every other field is ignored by equality and hashing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

enum class VpnServerType { kDefault, kPremium };

// "PREMIUM" reads as premium; any other text as default.
VpnServerType vpnServerTypeFromJson(const std::string& text);
const char* vpnServerTypeToJson(VpnServerType type);

struct VpnServer {
  int64_t id = 0;
  std::string country;
  std::string ip;
  int64_t ping = 0;
  std::string iconUrl;
  std::string userName;
  std::string userPassword;
  std::string vpnConfigUrl;
  double downloadSpeed = 0;
  double uploadSpeed = 0;
  std::string hostName;
  bool onlyAuth = false;
  int64_t hourPriceInCoins = 0;
  int64_t compatMode = 0;
  VpnServerType type = VpnServerType::kDefault;

  // Throws JsonFormatError for a malformed record.
  static VpnServer fromJson(const nlohmann::json& json);
  // All fifteen keys in their fixed order.
  nlohmann::ordered_json toJson() const;

  // Usable without an access check: neither sign-in-only nor premium.
  bool isFree() const { return !onlyAuth && type != VpnServerType::kPremium; }

  bool operator==(const VpnServer& other) const { return id == other.id && ip == other.ip; }
};

// Server records are immutable and shared between lists, the current entry and screens.
using VpnServerPtr = std::shared_ptr<const VpnServer>;

}  // namespace velmora

template <>
struct std::hash<velmora::VpnServer> {
  size_t operator()(const velmora::VpnServer& s) const noexcept {
    return std::hash<int64_t>{}(s.id) ^ std::hash<std::string>{}(s.ip);
  }
};
