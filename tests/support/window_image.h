// A window drawn into an image exactly as it draws itself on screen.  Unlike a read from the X
// server, the image cannot show another test program's window that mapped over ours on the
// shared display (all windows open at its top left, with no window manager).
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <string>

#include "tests/support/loop_harness.h"

namespace velmora::test {

inline Glib::RefPtr<Gdk::Pixbuf> drawnImage(Gtk::Widget& window) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(window.gobj(), cr->cobj());
  surface->flush();
  return Glib::wrap(gdk_pixbuf_get_from_surface(surface->cobj(), 0, 0, surface->get_width(),
                                                surface->get_height()));
}

// True while a dialog's scrim below `widget` is still fading in.
inline bool scrimFading(Gtk::Widget& widget) {
  if (widget.get_mapped() && widget.get_style_context()->has_class("velmora-scrim") &&
      widget.get_opacity() < 1.0) {
    return true;
  }
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (container == nullptr) return false;
  for (Gtk::Widget* child : container->get_children()) {
    if (scrimFading(*child)) return true;
  }
  return false;
}

// Saves the window as <folder>/<name>.png once its dialogs have faded in and a whole frame has
// been drawn, as a person sees it.
inline void saveSettledImage(Gtk::Window& window, const std::string& folder,
                             const std::string& name) {
  runLoopUntil([&] { return !scrimFading(window); });
  bool drawn = false;
  auto conn = window.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      true);
  window.queue_draw();
  runLoopUntil([&] { return drawn; });
  conn.disconnect();
  std::filesystem::create_directories(folder);
  drawnImage(window)->save(folder + "/" + name + ".png", "png");
}

}  // namespace velmora::test
