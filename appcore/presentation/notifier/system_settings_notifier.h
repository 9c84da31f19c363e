// The settings notifier: loads the system settings once and publishes every saved change.
#pragma once

#include <memory>

#include "appcore/domain/entity/setting/system_settings.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

// A save keeps its notifier alive: the settings screen or the whole app may go meanwhile.
class SystemSettingsNotifier : public AsyncNotifier<SystemSettingsPtr>,
                               public std::enable_shared_from_this<SystemSettingsNotifier> {
 public:
  Task<SystemSettingsPtr> build() override;
  // Saves the settings; the state becomes the new settings or the error, without a loading
  // state in between.
  Task<void> updateSettings(SystemSettingsPtr settings);
};

}  // namespace velmora
