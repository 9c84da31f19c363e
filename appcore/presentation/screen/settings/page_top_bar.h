// The top bar of a page pushed on top of the main screen: a back button and the page's title;
// Escape and Alt+Left on the page go back as well.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmora {

class Router;

// An image button named "Back" that returns to the page below.
Gtk::Button* makeBackButton(Router& router);

// A managed bar: the back button, then the title.
Gtk::Widget* makePageTopBar(Router& router, const std::string& title);

// Escape and Alt+Left anywhere on the page go back.  Key presses reach the page only while
// the focus is inside it, so the page gives firstFocus (or its first focusable descendant, or
// else the back button) the focus each time it is shown.
void goBackOnKeys(Gtk::Widget& page, Router& router, Gtk::Widget& firstFocus);

}  // namespace velmora
