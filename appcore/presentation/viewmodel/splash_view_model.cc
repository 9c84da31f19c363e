// The start-up check.
#include "appcore/presentation/viewmodel/splash_view_model.h"

#include "appcore/di/network_providers.h"

namespace velmora {

Task<SplashState> SplashViewModel::build() {
  auto api = ref().read(vpnApiProvider);
  auto deviceInfo = ref().read(getDeviceInfoInteractorProvider);
  AppConfig config = co_await api->getConfig();
  // Loads the device facts for the rest of the run (the request headers reuse them).
  DeviceInfo info = co_await deviceInfo->execute();
  (void)info;
  if (config.showUpdateDialog.value_or(false)) co_return SplashDataWithWarningState{config};
  co_return SplashDataState{};
}

}  // namespace velmora
