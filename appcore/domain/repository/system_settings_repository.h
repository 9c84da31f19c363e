// Where the system settings are kept.
#pragma once

#include <memory>

#include "appcore/domain/entity/setting/system_settings.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class SystemSettingsRepository {
 public:
  virtual ~SystemSettingsRepository() = default;
  // The stored settings, with defaults for whatever was never stored.
  virtual Task<SystemSettingsPtr> load() = 0;
  virtual Task<void> update(SystemSettingsPtr settings) = 0;
};

using SystemSettingsRepositoryPtr = std::shared_ptr<SystemSettingsRepository>;

}  // namespace velmora
