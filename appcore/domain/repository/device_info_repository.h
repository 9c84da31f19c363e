// DeviceInfoRepository: gathers DeviceInfo afresh on every call.
#pragma once

#include "appcore/domain/entity/info/device_info.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class DeviceInfoRepository {
 public:
  virtual ~DeviceInfoRepository() = default;
  virtual Task<DeviceInfo> get() = 0;
};

}  // namespace velmora
