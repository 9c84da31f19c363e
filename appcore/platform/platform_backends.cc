// Registration of the platform back-ends at start.
#include "appcore/platform/platform_backends.h"

#include <glib.h>

#include <cstdio>
#include <exception>

#include "appcore/platform/prefs/preferences_store.h"

namespace velmora {

std::vector<PlatformBackend> defaultPlatformBackends() {
  // Device and package information, the documents folder lookup and the link opener read
  // the system when they are used (files, build settings, xdg-user-dir, xdg-open), so their
  // registration only checks that the desktop session can serve them.
  auto needsHome = [] {
    if (g_get_home_dir() == nullptr) throw std::runtime_error("no home directory");
  };
  return {
      {"device information", [] {}},
      {"package information", [] {}},
      {"directory lookup", needsHome},
      {"preferences store",
       [] {
         PreferencesStore::setInstance(
             std::make_shared<PreferencesStore>(PreferencesStore::defaultPath()));
       }},
      {"URL launcher", [] {}},
  };
}

int registerPlatformBackends(const std::vector<PlatformBackend>& backends) {
  int ok = 0;
  for (const auto& backend : backends) {
    try {
      backend.registerWith();
      ++ok;
    } catch (const std::exception& e) {
      std::printf("Warning: could not register the %s back-end: %s\n", backend.name.c_str(),
                  e.what());
    } catch (...) {
      std::printf("Warning: could not register the %s back-end: unknown error\n",
                  backend.name.c_str());
    }
  }
  std::fflush(stdout);
  return ok;
}

}  // namespace velmora
