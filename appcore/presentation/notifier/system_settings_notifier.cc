// Loading and saving the system settings through the container's repository and use case.
#include "appcore/presentation/notifier/system_settings_notifier.h"

#include <functional>

#include "appcore/di/tunnel_providers.h"

namespace velmora {

Task<SystemSettingsPtr> SystemSettingsNotifier::build() {
  auto repository = ref().read(systemSettingsRepositoryProvider);
  SystemSettingsPtr settings = co_await repository->load();
  co_return settings;
}

Task<void> SystemSettingsNotifier::updateSettings(SystemSettingsPtr settings) {
  auto self = shared_from_this();
  auto interactor = ref().read(saveSystemSettingsInteractorProvider);
  // The action is a named local: GCC 12 destroys a capturing lambda written inside a
  // co_await expression twice.
  std::function<Task<SystemSettingsPtr>()> save = [interactor,
                                                   settings]() -> Task<SystemSettingsPtr> {
    co_await interactor->execute(settings);
    co_return settings;
  };
  AsyncValue<SystemSettingsPtr> outcome = co_await guard(std::move(save));
  setState(std::move(outcome));
}

}  // namespace velmora
