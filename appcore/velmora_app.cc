// Root view and theme.
#include "appcore/velmora_app.h"

#include "appcore/di/app_providers.h"

namespace velmora {

namespace {
// Pages, stacks and canvases are transparent so the root's gradient shows behind every screen.
constexpr const char* kThemeCss = R"css(
.velmora-root {
  background-image: linear-gradient(to bottom, #59348F, #241048);
  color: #ffffff;
}
.velmora-root stack, .velmora-root box, .velmora-root scrolledwindow, .velmora-root viewport,
.velmora-root list, .velmora-root row {
  background-color: transparent;
  background-image: none;
}
.velmora-root label { color: #ffffff; }
.velmora-root .velmora-title { font-size: 20px; font-weight: 600; color: #ffffff; }
.velmora-root headerbar, .velmora-root .velmora-appbar {
  background: transparent;
  box-shadow: none;
  border: none;
  color: #ffffff;
}
.velmora-root button { color: #ffffff; }
)css";
}  // namespace

void VelmoraApp::installTheme() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto settings = Gtk::Settings::get_default();
  if (settings) settings->property_gtk_application_prefer_dark_theme() = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kThemeCss);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

VelmoraApp::VelmoraApp(ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container) {
  installTheme();
  Glib::set_application_name(kTitle);
  get_style_context()->add_class("velmora-root");
  set_hexpand(true);
  set_vexpand(true);
  auto router = container_.read(routerProvider);
  pack_start(router->widget(), Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace velmora
