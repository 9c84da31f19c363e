// The Linux settings: how OpenVPN is elevated ("pkexec" or "sudo") and the stored but unused
// preference for the system's OpenVPN.
#pragma once

#include <string>

#include "appcore/domain/entity/setting/system_settings.h"

namespace velmora {

class LinuxSystemSettings : public SystemSettings {
 public:
  static constexpr const char* kPkexec = "pkexec";
  static constexpr const char* kSudo = "sudo";

  LinuxSystemSettings(std::string privilegeMethod = kPkexec, bool useSystemOpenVpn = false)
      : privilegeMethod_(std::move(privilegeMethod)), useSystemOpenVpn_(useSystemOpenVpn) {}

  const std::string& privilegeMethod() const { return privilegeMethod_; }
  bool useSystemOpenVpn() const { return useSystemOpenVpn_; }

  // The same settings with another privilege method.
  LinuxSystemSettings copyWith(std::string privilegeMethod) const {
    return LinuxSystemSettings(std::move(privilegeMethod), useSystemOpenVpn_);
  }

  std::string toString() const override;
  bool operator==(const LinuxSystemSettings& o) const {
    return privilegeMethod_ == o.privilegeMethod_ && useSystemOpenVpn_ == o.useSystemOpenVpn_;
  }

 private:
  std::string privilegeMethod_;
  bool useSystemOpenVpn_;
};

}  // namespace velmora
