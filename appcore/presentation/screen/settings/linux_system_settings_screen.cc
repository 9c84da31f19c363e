// System panel layout.
#include "appcore/presentation/screen/settings/linux_system_settings_screen.h"

#include "appcore/presentation/screen/settings/privilege_method_selector_widget.h"
#include "appcore/presentation/screen/settings/screen_css.h"

namespace velmora {

LinuxSystemSettingsScreen::LinuxSystemSettingsScreen(ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  installScreensCss();
  auto* heading = Gtk::make_managed<Gtk::Label>("Privilege Method");
  heading->set_xalign(0);
  heading->set_margin_top(8);
  heading->get_style_context()->add_class("velmora-heading");
  pack_start(*heading, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<PrivilegeMethodSelectorWidget>(container), Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
}

}  // namespace velmora
