// SetCurrentVpnServerInteractor: one preferences write.
#include "appcore/domain/interactor/server/set_current_vpn_server_interactor.h"

#include <stdexcept>
#include <utility>

#include "appcore/domain/interactor/server/current_vpn_server_entry.h"

namespace velmora {

SetCurrentVpnServerInteractor::SetCurrentVpnServerInteractor(
    std::shared_ptr<PreferencesStore> prefs)
    : prefs_(std::move(prefs)) {}

// Encodes the whole server into one string under kCurrentVpnServerKey, overwriting any earlier
// current server; completes when the store's write completes.
Task<void> SetCurrentVpnServerInteractor::execute(VpnServerPtr server) {
  // A null pointer fails before the store is touched.
  if (!server) throw std::invalid_argument("SetCurrentVpnServerInteractor: no server given");
  co_await prefs_->setString(kCurrentVpnServerKey, encodeCurrentVpnServer(*server));
}

}  // namespace velmora
