// Placeholder page: the screen's name, a note, and a way back when there is one.
#include "appcore/presentation/screen/placeholder_screen.h"

#include "appcore/platform/router/router.h"

namespace velmora {

// Returns an owned box whose children are managed by it. The Back button is added when the router
// can pop or has depth above zero. A click pops only if canPop still holds at that moment.
std::unique_ptr<Gtk::Widget> makePlaceholderScreen(Router& router, const std::string& title) {
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_valign(Gtk::ALIGN_CENTER);
  box->set_halign(Gtk::ALIGN_CENTER);
  auto* heading = Gtk::make_managed<Gtk::Label>(title);
  heading->get_style_context()->add_class("velmora-title");
  auto* note = Gtk::make_managed<Gtk::Label>("This screen is not available yet.");
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  box->pack_start(*note, Gtk::PACK_SHRINK);
  if (router.canPop() || router.depth() > 0) {
    auto* back = Gtk::make_managed<Gtk::Button>("Back");
    back->signal_clicked().connect([&router] {
      if (router.canPop()) router.pop();
    });
    box->pack_start(*back, Gtk::PACK_SHRINK);
  }
  box->show_all();
  return box;
}

}  // namespace velmora
