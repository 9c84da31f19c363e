/*
 * Declares the splash screen's view model provider; it takes no factory.
 */
#include "appcore/di/splash_providers.h"

namespace velmora {

const AsyncNotifierProvider<SplashViewModel> splashViewModelProvider("splashViewModelProvider");

}  // namespace velmora
