// TokenDto: the authentication service's token answer (sign-in and refresh alike).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

struct TokenDto {
  std::string accessToken;
  std::string tokenType;
  int64_t expiresIn = 0;
  bool defaultRedirect = false;

  // All four keys are required; throws JsonFormatError otherwise.
  static TokenDto fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const TokenDto&) const = default;
};

}  // namespace velmora
