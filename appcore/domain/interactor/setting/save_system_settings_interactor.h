// Saves the system settings after its validators accepted them.
#pragma once

#include <memory>

#include "appcore/domain/interactor/base_interactor.h"
#include "appcore/domain/repository/system_settings_repository.h"
#include "appcore/domain/validator/validator.h"

namespace velmora {

// Takes settings and yields nothing; execute stores them only after every validator in the
// composite accepted them.
class SaveSystemSettingsInteractor : public BaseFutureInteractor<SystemSettingsPtr, void> {
 public:
  SaveSystemSettingsInteractor(SystemSettingsRepositoryPtr repository,
                               std::shared_ptr<CompositeValidator<SystemSettingsPtr>> validator)
      : repository_(std::move(repository)), validator_(std::move(validator)) {}

  Task<void> execute(SystemSettingsPtr settings) override;

 private:
  SystemSettingsRepositoryPtr repository_;
  // Runs its checks in list order; an empty composite accepts any settings.
  std::shared_ptr<CompositeValidator<SystemSettingsPtr>> validator_;
};

}  // namespace velmora
