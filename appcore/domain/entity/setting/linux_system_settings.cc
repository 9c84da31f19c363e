// Text form of the Linux settings.
#include "appcore/domain/entity/setting/linux_system_settings.h"

namespace velmora {

std::string LinuxSystemSettings::toString() const {
  return "LinuxSystemSettings(privilegeMethod: " + privilegeMethod_ +
         ", useSystemOpenVpn: " + (useSystemOpenVpn_ ? "true" : "false") + ")";
}

}  // namespace velmora
