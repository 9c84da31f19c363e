/*
 * Builds the shell's shared objects from the providers container: the router over the container
 * itself, the process-wide preferences store and image cache, and the window layers over the clock
 * provider.
 */
#include "appcore/di/app_providers.h"

#include "appcore/presentation/navigation/app_router.h"

namespace velmora {

const Provider<std::shared_ptr<Router>> routerProvider("routerProvider", [](Ref& ref) {
  return makeAppRouter(ref.container());
});

const Provider<std::shared_ptr<PreferencesStore>> sharedPrefsProvider(
    "sharedPrefsProvider", [](Ref&) { return PreferencesStore::instance(); });

const Provider<std::shared_ptr<UiClock>> uiClockProvider("uiClockProvider",
                                                         [](Ref&) { return UiClock::system(); });

// Reads rather than watches the clock, so the layers keep the clock they were built with.
const Provider<std::shared_ptr<WindowLayers>> windowLayersProvider(
    "windowLayersProvider",
    [](Ref& ref) { return std::make_shared<WindowLayers>(ref.read(uiClockProvider)); });

const Provider<std::shared_ptr<ImageCache>> imageCacheProvider("imageCacheProvider", [](Ref&) {
  return ImageCache::create();
});

}  // namespace velmora
