// Clicks of the pointer through GTK's own dispatch, and the click on the scrim of the window's
// top dialog or sheet, away from its card, as a person makes it: once the dialog has faded in
// and been laid out where it shows.
#pragma once

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/support/loop_harness.h"
#include "tests/support/synthetic_keys.h"

namespace velmora::test {

// The top (last) mapped scrim below `root`, or nullptr.
inline Gtk::Widget* topScrim(Gtk::Widget& root) {
  Gtk::Widget* top = nullptr;
  if (root.get_mapped() && root.get_style_context()->has_class("velmora-scrim")) top = &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = topScrim(*child)) top = found;
    }
  }
  return top;
}

// Presses and releases button 1 at (x, y) of the widget's own GDK window, through GTK's own
// dispatch as the X server's would go.
inline void clickAt(Gtk::Widget& widget, double x, double y) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    event->button.x = x;
    event->button.y = y;
    dispatchEvent(event, widget, false);
  }
}

// Clicks 4 px in from the top left corner of the top scrim below `root`.  Before it, waits
// (at most 5 s) until that scrim is viewable and opaque and its card laid out clear of the
// corner, and throws, saying which of these never came, when they did not.
inline void clickOutsideTopDialog(Gtk::Widget& root) {
  constexpr double kAt = 4;
  std::string missing = "a dialog's scrim";
  auto settled = [&] {
    Gtk::Widget* scrim = topScrim(root);
    if (scrim == nullptr) return (missing = "a dialog's scrim", false);
    if (!scrim->get_window() || !gdk_window_is_viewable(scrim->get_window()->gobj())) {
      return (missing = "the scrim's window viewable", false);
    }
    if (scrim->get_opacity() < 1.0) return (missing = "the dialog faded in", false);
    auto* bin = dynamic_cast<Gtk::Bin*>(scrim);
    Gtk::Widget* card = bin ? bin->get_child() : nullptr;
    if (card == nullptr) return (missing = "the dialog's card", false);
    Gtk::Allocation area = card->get_allocation();
    if (area.get_width() <= 1 || (area.get_x() <= kAt && area.get_y() <= kAt)) {
      return (missing = "the card laid out away from the scrim's corner", false);
    }
    return true;
  };
  try {
    runLoopUntil(settled, std::chrono::seconds(5));
  } catch (const LoopTimeout&) {
    throw std::runtime_error("no click outside the dialog: never saw " + missing);
  }
  clickAt(*topScrim(root), kAt, kAt);
}

}  // namespace velmora::test
