// DeviceInfo: the facts about this installation that the identification headers carry.
// Any of them may be missing; a missing one is simply not sent.
#pragma once

#include <optional>
#include <string>

namespace velmora {

struct DeviceInfo {
  std::optional<std::string> deviceId;    // the machine id
  std::optional<std::string> brand;       // the operating system's name
  std::optional<std::string> model;       // the operating system's version
  std::optional<std::string> appVersion;  // the application's build number

  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace velmora
