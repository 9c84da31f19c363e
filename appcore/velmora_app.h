// The root view: the app frame every screen shares (dark theme, the purple gradient behind
// every page) around the router.
#pragma once

#include <gtkmm.h>

#include "appcore/platform/providers/provider_container.h"

namespace velmora {

class VelmoraApp : public Gtk::Box {
 public:
  static constexpr const char* kTitle = "Velmora";
  explicit VelmoraApp(ProviderContainer& container);

  // Installs the app's CSS theme on the default screen (once).
  static void installTheme();

 private:
  ProviderContainer& container_;
};

}  // namespace velmora
