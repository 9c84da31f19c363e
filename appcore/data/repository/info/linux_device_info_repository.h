// LinuxDeviceInfoRepository: the machine id, the os-release name and version (or the
// lsb-release version) and the build number compiled into this application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/domain/repository/device_info_repository.h"

namespace velmora {

class LinuxDeviceInfoRepository : public DeviceInfoRepository {
 public:
  // Where the facts come from; tests point these at files of their own.
  struct Sources {
    std::string machineIdPath = "/etc/machine-id";
    // Tried in order; the first readable one is used.
    std::vector<std::string> osReleasePaths = {"/etc/os-release", "/usr/lib/os-release"};
    std::string lsbReleasePath = "/etc/lsb-release";
    std::string buildNumber;  // empty: the build setting
  };

  LinuxDeviceInfoRepository();
  explicit LinuxDeviceInfoRepository(Sources sources);

  Task<DeviceInfo> get() override;

  // The value of key in a KEY=VALUE file: a line that does not split into exactly two parts
  // at "=" gives nothing; one leading and one trailing double quote are removed.
  static std::optional<std::string> releaseValue(std::string_view content, std::string_view key);

 private:
  Sources sources_;
};

}  // namespace velmora
