// Loading and saving the system settings through the container's repository and use case.
#include "appcore/presentation/notifier/system_settings_notifier.h"

#include "appcore/di/tunnel_providers.h"

namespace velmora {

Task<SystemSettingsPtr> SystemSettingsNotifier::build() {
  auto repository = ref().read(systemSettingsRepositoryProvider);
  co_return co_await repository->load();
}

Task<void> SystemSettingsNotifier::updateSettings(SystemSettingsPtr settings) {
  auto interactor = ref().read(saveSystemSettingsInteractorProvider);
  setState(co_await guard([interactor, settings]() -> Task<SystemSettingsPtr> {
    co_await interactor->execute(settings);
    co_return settings;
  }));
}

}  // namespace velmora
