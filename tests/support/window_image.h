// A window drawn into an image exactly as it draws itself on screen.  Unlike a read from the X
// server, the image cannot show another test program's window that mapped over ours on the
// shared display (all windows open at its top left, with no window manager).
#pragma once

#include <gtkmm.h>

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

}  // namespace velmora::test
