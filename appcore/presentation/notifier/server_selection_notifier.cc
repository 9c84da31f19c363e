// ServerSelectionNotifier over the VPN service's access check and the catalogue's store.
#include "appcore/presentation/notifier/server_selection_notifier.h"

#include <functional>

#include "appcore/di/network_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/di/viewmodel_providers.h"
#include "appcore/presentation/notifier/current_server_not_saved.h"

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
    std::string notSaved;
    try {
      co_await catalogue->storeServerAsCurrent(server);
    } catch (const std::exception& e) {
      notSaved = e.what();
    }
    // Not stored: the previous server stays current, so nothing needs to start over, and the
    // screen says so instead of going back as if it had worked.
    if (!notSaved.empty()) throw CurrentServerNotSavedException(server, notSaved);
    ref().invalidate(mainViewModelProvider);
    ref().invalidate(chooseServerViewModelProvider);
    co_return nullptr;
  };
  AsyncValue<VpnServerPtr> outcome = co_await guard(std::move(unit));
  setState(std::move(outcome));
}

}  // namespace velmora
