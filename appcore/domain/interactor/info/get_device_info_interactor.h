// GetDeviceInfoInteractor: the device facts, loaded once per run and then served from memory.
#pragma once

#include <memory>
#include <optional>

#include "appcore/domain/entity/info/device_info.h"
#include "appcore/domain/interactor/base_interactor.h"
#include "appcore/domain/repository/device_info_repository.h"

namespace velmora {

class GetDeviceInfoInteractor : public BaseFutureInteractor<NoParams, DeviceInfo> {
 public:
  explicit GetDeviceInfoInteractor(std::shared_ptr<DeviceInfoRepository> repository)
      : repository_(std::move(repository)) {}

  // A failed load caches nothing, so the next call tries again.
  Task<DeviceInfo> execute(NoParams = {}) override;

 private:
  std::shared_ptr<DeviceInfoRepository> repository_;
  std::optional<DeviceInfo> cached_;
};

}  // namespace velmora
