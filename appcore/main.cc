// Entry point of the application library, called by the engine once its view is realized.
// It registers the platform back-ends, creates the one provider container of the run and
// puts the root view into the engine's view.  The launcher's arguments are ignored.
#include <gtkmm.h>

#include "appcore/platform/http/network_warm_up.h"
#include "appcore/platform/platform_backends.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/velmora_app.h"
#include "velmora/engine/runtime.h"

extern "C" __attribute__((visibility("default"))) void velmora_appcore_main(void) {
  // The first request is the splash screen's; what its connection needs is read meanwhile.
  velmora::warmUpNetwork();
  Gtk::Main::init_gtkmm_internals();
  velmora::registerPlatformBackends(velmora::defaultPlatformBackends());
  // One container for the whole run; it lives as long as the process.
  static auto* container = new velmora::ProviderContainer();
  auto* root = Gtk::make_managed<velmora::VelmoraApp>(*container);
  velmora::engine::attachRootWidget(GTK_WIDGET(root->gobj()));
}
