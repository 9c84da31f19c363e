// Back navigation of pushed pages.
#include "appcore/presentation/screen/settings/page_top_bar.h"

#include "appcore/platform/router/router.h"
#include "appcore/presentation/screen/settings/screen_css.h"

namespace velmora {

namespace {
// The page may be torn down by pop(), so the router is only asked after the event.
void back(Router& router) {
  // Pops only when the router reports a page below, so on the bottom page a click or key press
  // does nothing.
  if (router.canPop()) router.pop();
}

// Walks from widget up through its parents; a null widget (no focus in the window) gives false, so
// the caller treats it as focus outside the page.
bool isInside(Gtk::Widget* widget, Gtk::Widget& page) {
  for (; widget != nullptr; widget = widget->get_parent()) {
    if (widget == &page) return true;
  }
  return false;
}
}  // namespace

Gtk::Button* makeBackButton(Router& router) {
  installScreensCss();
  // Managed: the bar or container it is packed into owns it, and the caller must pack it.
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->set_tooltip_text("Back");
  // The button shows only an icon, so the accessible name is set by hand for screen readers.
  button->get_accessible()->set_name("Back");
  button->get_style_context()->add_class("velmora-back");
  // The router is captured by reference and must outlive the button.
  button->signal_clicked().connect([&router] { back(router); });
  return button;
}

Gtk::Widget* makePageTopBar(Router& router, const std::string& title) {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->get_style_context()->add_class("velmora-page-bar");
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  label->get_style_context()->add_class("velmora-page-title");
  label->set_xalign(0);
  bar->pack_start(*makeBackButton(router), Gtk::PACK_SHRINK);
  bar->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  return bar;
}

void goBackOnKeys(Gtk::Widget& page, Router& router, Gtk::Widget& firstFocus) {
  // Without KEY_PRESS_MASK the page would not receive key events to handle.
  page.add_events(Gdk::KEY_PRESS_MASK);
  page.signal_key_press_event().connect([&router](GdkEventKey* event) {
    // The default modifier mask drops lock keys such as Num Lock and Caps Lock, so Escape with Num
    // Lock on still counts as plain Escape.
    auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    bool escape = event->keyval == GDK_KEY_Escape && mods == 0;
    // Alt alone is required: Shift+Alt+Left leaves mods as Shift|Mod1 and does not match.
    bool altLeft = (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) &&
                   mods == GDK_MOD1_MASK;
    // Returning false lets other keys go on to the focused widgets.
    if (!escape && !altLeft) return false;
    back(router);
    return true;
  });
  // Runs on each map, and page, firstFocus and router must outlive the handlers; focus already
  // inside the page is left where it is.
  page.signal_map().connect([&page, &firstFocus] {
    auto* window = dynamic_cast<Gtk::Window*>(page.get_toplevel());
    if (window == nullptr || isInside(window->get_focus(), page)) return;
    if (firstFocus.get_can_focus()) {
      firstFocus.grab_focus();
    } else {
      firstFocus.child_focus(Gtk::DIR_TAB_FORWARD);
    }
    // Nothing focusable there yet (still loading): the back button, first on the page.
    if (!isInside(window->get_focus(), page)) page.child_focus(Gtk::DIR_TAB_FORWARD);
  });
}

}  // namespace velmora
