// The settings notifier: loads the system settings once and publishes every saved change.
#pragma once

#include "appcore/domain/entity/setting/system_settings.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

class SystemSettingsNotifier : public AsyncNotifier<SystemSettingsPtr> {
 public:
  Task<SystemSettingsPtr> build() override;
  // Saves the settings; the state becomes the new settings or the error, without a loading
  // state in between.
  Task<void> updateSettings(SystemSettingsPtr settings);
};

}  // namespace velmora
