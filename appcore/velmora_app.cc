// Root view and theme.
#include "appcore/velmora_app.h"

#include "appcore/di/app_providers.h"
#include "appcore/platform/images/asset_images.h"

namespace velmora {

namespace {
// The app's own dark theme.  It is complete in itself rather than a switch to the desktop
// theme's dark variant: that switch makes GTK parse a second whole theme while the first frame
// is waiting, and the app looks the same under any desktop theme.  Pages, stacks and canvases
// are transparent so the root's gradient shows behind every screen; stock widgets get dark
// surfaces, white text and the blue primary colour.
constexpr const char* kThemeCss = R"css(
@define-color velmora_primary #2196F3;
@define-color velmora_surface #303030;
@define-color velmora_field #262626;
@define-color velmora_border rgba(0, 0, 0, 0.45);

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

window.background:not(.velmora-root), dialog, messagedialog .dialog-action-box, popover,
popover.background, menu, .menu, .context-menu {
  background-color: @velmora_surface;
  background-image: none;
  color: #ffffff;
}
tooltip.background { background-color: rgba(0, 0, 0, 0.85); color: #ffffff; }

button {
  background-image: none;
  background-color: rgba(255, 255, 255, 0.10);
  border-color: @velmora_border;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  color: #ffffff;
}
button:hover { background-color: rgba(255, 255, 255, 0.18); }
button:active, button:checked { background-color: rgba(255, 255, 255, 0.26); }
button:disabled { background-color: rgba(255, 255, 255, 0.05); color: rgba(255, 255, 255, 0.4); }
button.flat { background-color: transparent; border-color: transparent; }
button.flat:hover { background-color: rgba(255, 255, 255, 0.12); }
button.suggested-action { background-color: @velmora_primary; border-color: #1565C0; }
button.suggested-action:hover { background-color: #42A5F5; }
button.destructive-action { background-color: #C62828; border-color: #8E0000; }

entry, spinbutton, textview text {
  background-image: none;
  background-color: @velmora_field;
  border-color: @velmora_border;
  box-shadow: none;
  color: #ffffff;
  caret-color: #ffffff;
}
entry:focus, spinbutton:focus { border-color: @velmora_primary; }
entry:disabled { color: rgba(255, 255, 255, 0.4); }

check, radio {
  background-image: none;
  background-color: @velmora_field;
  border-color: rgba(255, 255, 255, 0.45);
  color: #ffffff;
}
check:checked, radio:checked { background-color: @velmora_primary; border-color: @velmora_primary; }
switch { background-image: none; background-color: @velmora_field; border-color: @velmora_border; }
switch:checked { background-color: @velmora_primary; }
switch slider { background-image: none; background-color: #e0e0e0; border-color: @velmora_border; }

selection, *:selected, menuitem:hover, modelbutton:hover {
  background-color: @velmora_primary;
  color: #ffffff;
}
*:link { color: #90CAF9; }
separator { background-color: rgba(255, 255, 255, 0.12); }
scrollbar { background-color: transparent; border-color: transparent; }
scrollbar slider { background-color: rgba(255, 255, 255, 0.45); }
progressbar progress, levelbar block.filled { background-color: @velmora_primary; border-color: @velmora_primary; }
spinner { color: #ffffff; }
)css";
// Busy indicators turn the app's own raster ring: the theme's ring is a symbolic SVG icon, and
// drawing it would load the SVG renderer for a 16-pixel image.
std::string spinnerCss() {
  auto uri = [](const char* name) -> std::string {
    auto path = resolveAsset(std::string("assets/images/") + name);
    if (!path) return {};
    gchar* text = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
  };
  const std::string one = uri("spinner.png"), two = uri("spinner@2x.png");
  if (one.empty() || two.empty()) return {};  // the theme's own ring, then
  return "spinner { -gtk-icon-source: -gtk-scaled(url(\"" + one + "\"), url(\"" + two + "\")); }\n";
}

}  // namespace

void VelmoraApp::installTheme() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kThemeCss + spinnerCss());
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
  auto layers = container_.read(windowLayersProvider);
  layers->setContent(router->widget());
  pack_start(*layers, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace velmora
