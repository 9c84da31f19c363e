// The screen of "/settings": one row per setting section; a row opens its detail screen.
#pragma once

#include <gtkmm.h>

#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"

namespace velmora {

class SettingsScreen : public Gtk::Box {
 public:
  SettingsScreen(ProviderContainer& container, Router& router);

 private:
  ProviderContainer& container_;
  Router& router_;
  Gtk::ListBox list_;
};

}  // namespace velmora
