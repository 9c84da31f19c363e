// The user's system-level settings, as the settings screens and the tunnel see them.
#pragma once

#include <memory>
#include <string>

namespace velmora {

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;
  // The object's description, as printed in log lines.
  virtual std::string toString() const = 0;
};

using SystemSettingsPtr = std::shared_ptr<const SystemSettings>;

}  // namespace velmora
