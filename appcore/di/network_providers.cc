// Wiring of service access.  Each client gets the shared settings; the VPN service client's
// chain is the logger, the bearer token with refresh, then the identification headers.
#include "appcore/di/network_providers.h"

#include "appcore/data/network/interceptor/add_general_headers_interceptor.h"
#include "appcore/data/network/interceptor/auth_interceptor.h"
#include "appcore/data/repository/info/linux_device_info_repository.h"
#include "appcore/di/storage_providers.h"

namespace velmora {

const Provider<std::shared_ptr<RequestLogger>> requestLoggerProvider(
    "requestLoggerProvider", [](Ref&) { return std::make_shared<RequestLogger>(); });

const Provider<AuthClient> authClientProvider("authClientProvider", [](Ref& ref) {
  auto logger = ref.watch(requestLoggerProvider);
  auto client = HttpClient::create();
  client->addInterceptor(logger);
  return AuthClient{client};
});

const Provider<std::shared_ptr<AuthApi>> authApiProvider(
    "authApiProvider", [](Ref& ref) -> std::shared_ptr<AuthApi> {
      return std::make_shared<HttpAuthApi>(ref.watch(authClientProvider).client);
    });

const Provider<std::shared_ptr<DeviceInfoRepository>> deviceInfoRepositoryProvider(
    "deviceInfoRepositoryProvider", [](Ref&) -> std::shared_ptr<DeviceInfoRepository> {
      return std::make_shared<LinuxDeviceInfoRepository>();
    });

const Provider<std::shared_ptr<GetDeviceInfoInteractor>> getDeviceInfoInteractorProvider(
    "getDeviceInfoInteractorProvider", [](Ref& ref) {
      return std::make_shared<GetDeviceInfoInteractor>(ref.read(deviceInfoRepositoryProvider));
    });

const Provider<ApiClient> vpnClientProvider("vpnClientProvider", [](Ref& ref) {
  auto logger = ref.watch(requestLoggerProvider);
  auto tokenStore = ref.watch(tokenStoreProvider);
  auto authApi = ref.watch(authApiProvider);
  auto getDeviceInfo = ref.read(getDeviceInfoInteractorProvider);
  auto client = HttpClient::create();
  client->addInterceptor(logger);
  client->addInterceptor(std::make_shared<AuthInterceptor>(authApi, client, tokenStore));
  client->addInterceptor(std::make_shared<AddGeneralHeadersInterceptor>(getDeviceInfo));
  return ApiClient{client};
});

const Provider<std::shared_ptr<VpnApi>> vpnApiProvider("vpnApiProvider",
                                                       [](Ref& ref) -> std::shared_ptr<VpnApi> {
                                                         return std::make_shared<HttpVpnApi>(
                                                             ref.watch(vpnClientProvider).client);
                                                       });

}  // namespace velmora
