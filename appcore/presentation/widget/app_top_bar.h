// The top bar of a pushed screen: a centred title over the whole width and, when there is a
// screen to return to, a back arrow at the start (accessible name "Back") that pops it.
#pragma once

#include <gtkmm.h>

#include <string>

#include "appcore/platform/router/router.h"

namespace velmora {

class AppTopBar : public Gtk::Overlay {
 public:
  AppTopBar(Router& router, const std::string& title);

  Gtk::Label& title() { return title_; }
  Gtk::Button& back() { return back_; }

 private:
  Router& router_;
  Gtk::Label title_;
  Gtk::Button back_;
};

}  // namespace velmora
