// Key presses (and other input) as the X server would hand them to a window, through GTK's own
// dispatch (keys to the focused widget, then its parents, then the window's bindings).
#pragma once

#include <gtk/gtk.h>
#include <gtkmm.h>

namespace velmora::test {

// Hands the event to GTK's own dispatch as the X server's would come: for the widget's GDK
// window, from the seat's keyboard or pointer.  Frees the event.
inline void dispatchEvent(GdkEvent* event, Gtk::Widget& widget, bool fromKeyboard) {
  event->any.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event,
                       fromKeyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Keys go to the window the user types into: the active one.  A window that is not the X
// server's focus window (another test program's window took it, or the server has not told
// us yet) is made active first, as a focus-in from the server would: without it GTK's focus
// movement finds no widget "has the focus" and Tab lands on the focused widget again.
inline void makeActive(Gtk::Window& window) {
  if (window.has_toplevel_focus()) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  dispatchEvent(event, window, true);
}

// A press and a release of the key, with the hardware code the keymap gives it.
inline void pressKey(Gtk::Window& window, guint keyval, GdkModifierType mods = GdkModifierType(0)) {
  makeActive(window);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                    &keys, &n);
  guint16 code = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = mods;
    event->key.hardware_keycode = code;
    dispatchEvent(event, window, true);
  }
}

}  // namespace velmora::test
