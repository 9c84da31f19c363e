// The "System" panel: the heading "Privilege Method", the method selector and a divider.
#pragma once

#include <gtkmm.h>

#include "appcore/platform/providers/provider_container.h"

namespace velmora {

class LinuxSystemSettingsScreen : public Gtk::Box {
 public:
  explicit LinuxSystemSettingsScreen(ProviderContainer& container);
};

}  // namespace velmora
