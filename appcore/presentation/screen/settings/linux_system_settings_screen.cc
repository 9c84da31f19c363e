// System panel layout.
#include "appcore/presentation/screen/settings/linux_system_settings_screen.h"

#include "appcore/presentation/screen/settings/privilege_method_selector_widget.h"
#include "appcore/presentation/screen/settings/screen_css.h"
#include "appcore/presentation/screen/settings/setting_section.h"

namespace velmora {

// Stacks the panel heading, the privilege-method selector and a separator, each packed without
// expanding. The selector is built with the same container the screen receives.
LinuxSystemSettingsScreen::LinuxSystemSettingsScreen(ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  installScreensCss();
  pack_start(*makePanelHeading("Privilege Method"), Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<PrivilegeMethodSelectorWidget>(container), Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
}

}  // namespace velmora
