// Providers of the about screen: the application's version as the package information gives
// it.
#pragma once

#include <string>

#include "appcore/platform/providers/providers.h"

namespace velmora {

// The version the application was built with; fails when the build carries none.  Kept for
// the run once read, like the platform's package information.
extern const FutureProvider<std::string> packageVersionProvider;

}  // namespace velmora
