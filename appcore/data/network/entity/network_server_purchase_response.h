// NetworkServerPurchaseResponse: the service's answer to buying a private server.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora {

struct NetworkServerPurchaseResponse {
  std::optional<int64_t> orderId;
  std::optional<std::string> status;
  bool emailForResults = false;
  std::string message;

  static NetworkServerPurchaseResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const NetworkServerPurchaseResponse&) const = default;
};

}  // namespace velmora
