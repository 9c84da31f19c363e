// One entry of the settings screen: a title, an icon and the panels its detail screen shows.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "appcore/platform/providers/provider_container.h"

namespace velmora {

struct SettingSection {
  // Builds one managed panel.
  using Panel = std::function<Gtk::Widget*(ProviderContainer&)>;
  std::string title;
  std::string icon;  // freedesktop icon name
  std::vector<Panel> panels;
};

// A panel's heading, styled as every panel's (managed).
Gtk::Label* makePanelHeading(const std::string& text);

// The app's sections: "System" with the privilege-method panel, "DNS" with what the tunnel
// does with name lookups.
std::vector<SettingSection> appSettingSections();

}  // namespace velmora
