// Provider of the splash screen's view model; it lives for the whole run.
#pragma once

#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/viewmodel/splash_view_model.h"

namespace velmora {

extern const AsyncNotifierProvider<SplashViewModel> splashViewModelProvider;

}  // namespace velmora
