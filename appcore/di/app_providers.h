// Providers of the application shell: the router and the preferences store.
#pragma once

#include <memory>

#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/platform/providers/providers.h"
#include "appcore/platform/router/router.h"

namespace velmora {

extern const Provider<std::shared_ptr<Router>> routerProvider;
// Fails to build when the preferences back-end was not registered at start.
extern const Provider<std::shared_ptr<PreferencesStore>> sharedPrefsProvider;

}  // namespace velmora
