// Loads DeviceInfo once and keeps it.
#include "appcore/domain/interactor/info/get_device_info_interactor.h"

namespace velmora {

Task<DeviceInfo> GetDeviceInfoInteractor::execute(NoParams) {
  if (cached_) co_return *cached_;
  // Keep the repository alive across the wait even if this interactor is replaced.
  auto repository = repository_;
  DeviceInfo info = co_await repository->get();
  cached_ = info;
  co_return info;
}

}  // namespace velmora
