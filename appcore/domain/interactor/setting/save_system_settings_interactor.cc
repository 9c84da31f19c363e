// Validate, then store.
#include "appcore/domain/interactor/setting/save_system_settings_interactor.h"

namespace velmora {

Task<void> SaveSystemSettingsInteractor::execute(SystemSettingsPtr settings) {
  // A rejected value throws here, so update below never runs.
  co_await validator_->validate(settings);
  co_await repository_->update(settings);
}

}  // namespace velmora
