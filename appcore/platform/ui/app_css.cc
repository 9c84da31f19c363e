// One provider per style sheet, remembered by the sheet's address.
#include "appcore/platform/ui/app_css.h"

#include <gtkmm.h>

#include <set>

namespace velmora {

void installCss(const char* css) {
  static std::set<const char*> installed;
  auto screen = Gdk::Screen::get_default();
  if (!screen || !installed.insert(css).second) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // Above the app's base theme: GTK asks providers in priority order and the first that sets a
  // property wins, whatever the selectors' specificity, so equal priorities would make the
  // outcome depend on which sheet happened to be installed first.
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace velmora
