#include "appcore/di/app_providers.h"

#include "appcore/presentation/navigation/app_router.h"

namespace velmora {

const Provider<std::shared_ptr<Router>> routerProvider("routerProvider",
                                                       [](Ref&) { return makeAppRouter(); });

const Provider<std::shared_ptr<PreferencesStore>> sharedPrefsProvider(
    "sharedPrefsProvider", [](Ref&) { return PreferencesStore::instance(); });

}  // namespace velmora
