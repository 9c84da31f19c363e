// Providers of the application shell: the router, the preferences store, and what every
// screen shares: the window's layers, the image cache and the clock of fixed-length timers.
#pragma once

#include <memory>

#include "appcore/platform/images/image_cache.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/platform/providers/providers.h"
#include "appcore/platform/router/router.h"
#include "appcore/platform/ui/ui_clock.h"
#include "appcore/platform/ui/window_layers.h"

namespace velmora {

extern const Provider<std::shared_ptr<Router>> routerProvider;
// Fails to build when the preferences back-end was not registered at start.
extern const Provider<std::shared_ptr<PreferencesStore>> sharedPrefsProvider;
// The system clock; tests override it with a ManualClock.
extern const Provider<std::shared_ptr<UiClock>> uiClockProvider;
// The modal layer and notice bar of the window; the root view puts the pages under it.
extern const Provider<std::shared_ptr<WindowLayers>> windowLayersProvider;
extern const Provider<std::shared_ptr<ImageCache>> imageCacheProvider;

}  // namespace velmora
