// VpnUserProfileDto: the signed-in user's profile (snake-case keys on the wire).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora {

// Timestamps are kept as the strings the service sends, without parsing. The defaulted operator==
// compares every field, the optional ones included.
struct VpnUserProfileDto {
  int64_t id = 0;
  int64_t roleId = 0;
  int64_t bonusBalance = 0;
  std::optional<std::string> registrationApp;
  std::optional<std::string> name;
  std::string email;
  std::optional<std::string> updatedAt;
  std::string createdAt;
  std::string avatar;

  static VpnUserProfileDto fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const VpnUserProfileDto&) const = default;
};

}  // namespace velmora
