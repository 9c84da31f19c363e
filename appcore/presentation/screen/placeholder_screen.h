// A plain page for a screen that this build does not have yet.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace velmora {

class Router;

std::unique_ptr<Gtk::Widget> makePlaceholderScreen(Router& router, const std::string& title);

}  // namespace velmora
