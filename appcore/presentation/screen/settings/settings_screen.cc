// Settings screen: the section rows.
#include "appcore/presentation/screen/settings/settings_screen.h"

#include <memory>

#include "appcore/presentation/screen/settings/page_top_bar.h"
#include "appcore/presentation/screen/settings/setting_section.h"
#include "appcore/presentation/screen/settings/settings_detail_screen.h"

namespace velmora {

namespace {
// Icon at the start, title taking the spare width, chevron packed at the end.
Gtk::ListBoxRow* sectionRow(const SettingSection& section) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  // The row holds several widgets, so its accessible name is set to the title explicitly.
  row->get_accessible()->set_name(section.title);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(section.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  auto* title = Gtk::make_managed<Gtk::Label>(section.title);
  title->set_xalign(0);
  title->get_style_context()->add_class("velmora-tile-title");
  auto* chevron = Gtk::make_managed<Gtk::Image>();
  chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  box->pack_end(*chevron, Gtk::PACK_SHRINK);
  row->add(*box);
  return row;
}
}  // namespace

SettingsScreen::SettingsScreen(ProviderContainer& container, Router& router)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container), router_(router) {
  // Shared so the row-activated handler keeps the sections alive for as long as it is connected.
  auto sections = std::make_shared<std::vector<SettingSection>>(appSettingSections());
  for (const auto& section : *sections) list_.append(*sectionRow(section));
  // No selection plus single-click activation: a click opens the section without leaving a
  // highlighted row.
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.set_activate_on_single_click(true);
  list_.get_style_context()->add_class("velmora-card");
  list_.signal_row_activated().connect([this, sections](Gtk::ListBoxRow* row) {
    // Rows were appended in vector order and none are added later, so the row index is the section
    // index; at() throws if they ever diverge.
    const SettingSection& section = sections->at(static_cast<size_t>(row->get_index()));
    // The section is passed by value, so the detail screen keeps its own copy; the router takes
    // ownership of the page.
    router_.pushPage(std::make_unique<SettingsDetailScreen>(container_, router_, section));
  });

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(8);
  column->set_margin_bottom(16);
  column->pack_start(list_, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*column);
  pack_start(*makePageTopBar(router_, "Settings"), Gtk::PACK_SHRINK);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  // With no sections there is no first row, and no Escape or Alt+Left handling is installed.
  if (auto* first = list_.get_row_at_index(0)) goBackOnKeys(*this, router_, *first);
  show_all();
}

}  // namespace velmora
