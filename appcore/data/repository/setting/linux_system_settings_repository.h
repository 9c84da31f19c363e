// The Linux settings in the preferences store, under "linux_priv_method" and
// "linux_use_sys_ovpn".
#pragma once

#include <memory>

#include "appcore/domain/repository/system_settings_repository.h"
#include "appcore/platform/prefs/preferences_store.h"

namespace velmora {

class LinuxSystemSettingsRepository : public SystemSettingsRepository {
 public:
  static constexpr const char* kPrivMethodKey = "linux_priv_method";
  static constexpr const char* kUseSysOvpnKey = "linux_use_sys_ovpn";

  explicit LinuxSystemSettingsRepository(std::shared_ptr<PreferencesStore> prefs)
      : prefs_(std::move(prefs)) {}

  Task<SystemSettingsPtr> load() override;
  // Accepts LinuxSystemSettings only; anything else is a programming error.
  Task<void> update(SystemSettingsPtr settings) override;

 private:
  std::shared_ptr<PreferencesStore> prefs_;
};

}  // namespace velmora
