// Providers of service access: the request logger, both service clients, both REST
// interfaces and the device information they send.
#pragma once

#include <memory>

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/service_clients.h"
#include "appcore/data/network/vpn_api.h"
#include "appcore/domain/interactor/info/get_device_info_interactor.h"
#include "appcore/domain/repository/device_info_repository.h"
#include "appcore/platform/http/request_logger.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

extern const Provider<std::shared_ptr<RequestLogger>> requestLoggerProvider;
extern const Provider<AuthClient> authClientProvider;
extern const Provider<std::shared_ptr<AuthApi>> authApiProvider;
extern const Provider<std::shared_ptr<DeviceInfoRepository>> deviceInfoRepositoryProvider;
extern const Provider<std::shared_ptr<GetDeviceInfoInteractor>> getDeviceInfoInteractorProvider;
// Watches tokenStoreProvider (storage_providers.h) besides the logger and the AuthApi.
extern const Provider<ApiClient> vpnClientProvider;
extern const Provider<std::shared_ptr<VpnApi>> vpnApiProvider;

}  // namespace velmora
