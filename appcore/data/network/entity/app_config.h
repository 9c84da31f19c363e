// AppConfig: the app's remote settings (snake-case keys on the wire).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora {

struct AppConfig {
  std::string currentVersion;
  std::string currentVersionCode;  // the newest build number, decimal digits
  std::string currentVersionUrl;
  std::string type;
  std::optional<bool> showUpdateDialog;

  static AppConfig fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  bool operator==(const AppConfig&) const = default;
};

}  // namespace velmora
