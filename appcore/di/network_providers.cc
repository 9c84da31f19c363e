// Wiring of service access.  Each client gets the shared settings; the VPN service client's
// chain is the logger, the bearer token with refresh, then the identification headers.
#include "appcore/di/network_providers.h"

#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/di/storage_providers.h"

namespace velmora {

// One logger shared by both clients; since both watch it, replacing it rebuilds each of them.
const Provider<std::shared_ptr<RequestLogger>> requestLoggerProvider(
    "requestLoggerProvider", [](Ref&) { return std::make_shared<RequestLogger>(); });

// Built from the logger alone, unlike vpnClientProvider below.
const Provider<AuthClient> authClientProvider("authClientProvider", [](Ref& ref) {
  return makeAuthClient(ref.watch(requestLoggerProvider));
});

// Wraps the auth client's inner client; watching it means a rebuilt client gives a new AuthApi.
const Provider<std::shared_ptr<AuthApi>> authApiProvider(
    "authApiProvider", [](Ref& ref) -> std::shared_ptr<AuthApi> {
      return std::make_shared<HttpAuthApi>(ref.watch(authClientProvider).client);
    });

// Has no dependencies, so it is built once per container.
const Provider<std::shared_ptr<DeviceInfoRepository>> deviceInfoRepositoryProvider(
    "deviceInfoRepositoryProvider", [](Ref&) -> std::shared_ptr<DeviceInfoRepository> {
      return std::make_shared<LinuxDeviceInfoRepository>();
    });

const Provider<std::shared_ptr<GetDeviceInfoInteractor>> getDeviceInfoInteractorProvider(
    "getDeviceInfoInteractorProvider", [](Ref& ref) {
      return std::make_shared<GetDeviceInfoInteractor>(ref.read(deviceInfoRepositoryProvider));
    });

// The three watched dependencies rebuild the client when any of them changes; the device-info
// interactor is only read, so its replacement is not followed.
const Provider<ApiClient> vpnClientProvider("vpnClientProvider", [](Ref& ref) {
  auto logger = ref.watch(requestLoggerProvider);
  auto tokenStore = ref.watch(tokenStoreProvider);
  auto authApi = ref.watch(authApiProvider);
  return makeApiClient(logger, tokenStore, authApi, ref.read(getDeviceInfoInteractorProvider));
});

// Watches vpnClientProvider, so it is rebuilt with that client and so follows a change of token
// store, logger or AuthApi.
const Provider<std::shared_ptr<VpnApi>> vpnApiProvider("vpnApiProvider",
                                                       [](Ref& ref) -> std::shared_ptr<VpnApi> {
                                                         return std::make_shared<HttpVpnApi>(
                                                             ref.watch(vpnClientProvider).client);
                                                       });

}  // namespace velmora
