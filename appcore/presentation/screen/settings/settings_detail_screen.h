// The detail screen of one setting section: its panels, in order, under its title.  Pushed as
// a plain page (it has no route).
#pragma once

#include <gtkmm.h>

#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/presentation/screen/settings/setting_section.h"

namespace velmora {

class SettingsDetailScreen : public Gtk::Box {
 public:
  SettingsDetailScreen(ProviderContainer& container, Router& router, SettingSection section);

 private:
  SettingSection section_;
};

}  // namespace velmora
