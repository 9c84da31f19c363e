// ServerSelectionNotifier over the VPN service's access check and the catalogue's store.
#include "appcore/presentation/notifier/server_selection_notifier.h"

#include <functional>

#include "appcore/di/network_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/di/viewmodel_providers.h"

namespace velmora {

Task<VpnServerPtr> ServerSelectionNotifier::build() {
  co_return nullptr;
}

Task<void> ServerSelectionNotifier::selectServer(VpnServerPtr server) {
  // The screen may close (and this notifier be dropped) while the service answers; the run
  // still finishes its own steps.
  auto self = shared_from_this();
  setState(AsyncValue<VpnServerPtr>::data(server));
  // A named local: GCC 12 destroys a capturing lambda written inside a co_await twice.
  std::function<Task<VpnServerPtr>()> unit = [this, server]() -> Task<VpnServerPtr> {
    if (!server->isFree()) {
      auto api = ref().read(vpnApiProvider);
      co_await api->checkAccess(server->id);
    }
    auto catalogue = ref().notifier(chooseServerViewModelProvider);
    bool stored = co_await catalogue->saveServerAsCurrent(server);
    (void)stored;  // a storing failure is not the selection's failure
    ref().invalidate(mainViewModelProvider);
    ref().invalidate(chooseServerViewModelProvider);
    co_return nullptr;
  };
  AsyncValue<VpnServerPtr> outcome = co_await guard(std::move(unit));
  setState(std::move(outcome));
}

}  // namespace velmora
