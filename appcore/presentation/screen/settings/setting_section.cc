// The section table of the settings screen.
#include "appcore/presentation/screen/settings/setting_section.h"

#include "appcore/presentation/screen/settings/linux_system_settings_screen.h"
#include "appcore/presentation/screen/settings/tunnel_dns_panel.h"

namespace velmora {

std::vector<SettingSection> appSettingSections() {
  return {
      {"System", "computer-symbolic", {[](ProviderContainer& c) -> Gtk::Widget* {
         return Gtk::make_managed<LinuxSystemSettingsScreen>(c);
       }}},
      {"DNS", "network-server-symbolic", {[](ProviderContainer& c) -> Gtk::Widget* {
         return Gtk::make_managed<TunnelDnsPanel>(c);
       }}},
  };
}

}  // namespace velmora
