// The splash screen's view model: fetches the service's remote settings and the device facts
// once per run and decides whether the update notice comes first.
#pragma once

#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/screen/splash/splash_state.h"

namespace velmora {

class SplashViewModel : public AsyncNotifier<SplashState> {
 public:
  // The service's flag alone decides: the client compares no versions of its own.  A failure
  // of either request becomes the error state.
  Task<SplashState> build() override;
};

}  // namespace velmora
