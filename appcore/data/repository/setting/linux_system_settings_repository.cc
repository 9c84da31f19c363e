// Reads and writes the two settings keys one after the other.
#include "appcore/data/repository/setting/linux_system_settings_repository.h"

#include <stdexcept>

#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/util/log_line.h"

namespace velmora {

Task<SystemSettingsPtr> LinuxSystemSettingsRepository::load() {
  // The two reads run one after the other; an absent key falls back to pkexec and to false,
  // respectively.
  auto method = co_await prefs_->getString(kPrivMethodKey);
  auto useSys = co_await prefs_->getBool(kUseSysOvpnKey);
  co_return std::make_shared<const LinuxSystemSettings>(
      method.value_or(LinuxSystemSettings::kPkexec), useSys.value_or(false));
}

Task<void> LinuxSystemSettingsRepository::update(SystemSettingsPtr settings) {
  auto linuxSettings = std::dynamic_pointer_cast<const LinuxSystemSettings>(settings);
  // Any other subclass, or a null pointer, fails the cast and is rejected before anything is
  // written.
  if (!linuxSettings)
    throw std::invalid_argument("LinuxSystemSettingsRepository needs LinuxSystemSettings");
  debugLog("LinuxSystemSettingsRepository.update: " + linuxSettings->toString());
  co_await prefs_->setString(kPrivMethodKey, linuxSettings->privilegeMethod());
  // The privilege method is written first, so if this second write fails, the first value stays
  // stored.
  co_await prefs_->setBool(kUseSysOvpnKey, linuxSettings->useSystemOpenVpn());
}

}  // namespace velmora
