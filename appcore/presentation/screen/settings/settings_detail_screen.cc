// Detail screen: the section's panels in a scrolling column.
#include "appcore/presentation/screen/settings/settings_detail_screen.h"

#include "appcore/presentation/screen/settings/page_top_bar.h"

namespace velmora {

SettingsDetailScreen::SettingsDetailScreen(ProviderContainer& container, Router& router,
                                           SettingSection section)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), section_(std::move(section)) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(8);
  column->set_margin_bottom(16);
  for (const auto& panel : section_.panels) column->pack_start(*panel(container), Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column);
  auto* bar = makePageTopBar(router, section_.title);
  pack_start(*bar, Gtk::PACK_SHRINK);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  // The first control of the panels, or the back button when they have none yet.
  goBackOnKeys(*this, router, *column);
  show_all();
}

}  // namespace velmora
