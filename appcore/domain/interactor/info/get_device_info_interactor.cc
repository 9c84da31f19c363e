// Loads DeviceInfo once and keeps it.
#include "appcore/domain/interactor/info/get_device_info_interactor.h"

namespace velmora {

Task<DeviceInfo> GetDeviceInfoInteractor::execute(NoParams) {
  if (_cached) co_return *_cached;
  // Keep the repository alive across the wait even if this interactor is replaced.
  auto repository = _repository;
  DeviceInfo info = co_await repository->get();
  _cached = info;
  co_return info;
}

}  // namespace velmora
