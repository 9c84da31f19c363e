// The section table of the settings screen.
#include "appcore/presentation/screen/settings/setting_section.h"

#include "appcore/presentation/screen/settings/linux_system_settings_screen.h"
#include "appcore/presentation/screen/settings/tunnel_dns_panel.h"

namespace velmora {

// Managed: the panel that packs it owns it.
Gtk::Label* makePanelHeading(const std::string& text) {
  auto* heading = Gtk::make_managed<Gtk::Label>(text);
  heading->set_xalign(0);
  heading->set_margin_top(8);
  heading->get_style_context()->add_class("velmora-heading");
  return heading;
}

// The settings screen maps a row's index to this vector, so the entry order is the row order. Each
// Panel builds a new managed widget on each call, so every detail screen gets panels of its own.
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
