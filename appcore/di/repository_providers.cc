// The catalogue's repository and use cases.
#include "appcore/di/repository_providers.h"

#include "appcore/data/repository/network_server_repository.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/network_providers.h"

namespace velmora {

// Watches the VPN API, so the repository is rebuilt along with the service client.
const Provider<std::shared_ptr<ServerRepository>> serverRepositoryProvider(
    "serverRepositoryProvider", [](Ref& ref) -> std::shared_ptr<ServerRepository> {
      return std::make_shared<NetworkServerRepository>(ref.watch(vpnApiProvider));
    });

// Both use cases read their dependencies instead of watching them, so each keeps the repository
// and preferences store it was built with until it is itself rebuilt.
const Provider<std::shared_ptr<GetServersWithCurrentInteractor>>
    getServersWithCurrentInteractorProvider(
        "getServersWithCurrentInteractorProvider", [](Ref& ref) {
          return std::make_shared<GetServersWithCurrentInteractor>(
              ref.read(serverRepositoryProvider), ref.read(sharedPrefsProvider));
        });

// Takes only the preferences store, unlike the reading use case above.
const Provider<std::shared_ptr<SetCurrentVpnServerInteractor>>
    setCurrentVpnServerInteractorProvider("setCurrentVpnServerInteractorProvider", [](Ref& ref) {
      return std::make_shared<SetCurrentVpnServerInteractor>(ref.read(sharedPrefsProvider));
    });

}  // namespace velmora
