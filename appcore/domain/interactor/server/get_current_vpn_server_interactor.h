// The server the connect flow uses: the stored current server, or, while none is stored, the
// first free server of the service's first page (not stored).
#pragma once

#include <memory>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/interactor/base_interactor.h"
#include "appcore/domain/repository/server_repository.h"
#include "appcore/platform/prefs/preferences_store.h"

namespace velmora {

class GetCurrentVpnServerInteractor : public BaseFutureInteractor<NoParams, VpnServerPtr> {
 public:
  GetCurrentVpnServerInteractor(std::shared_ptr<PreferencesStore> prefs,
                                std::shared_ptr<ServerRepository> repository)
      : prefs_(std::move(prefs)), repository_(std::move(repository)) {}

  // Fails with NoFreeServerException when nothing is stored and the first page has no free
  // server (or none at all), with JsonFormatError for a malformed stored entry.
  Task<VpnServerPtr> execute(NoParams = {}) override;

 private:
  std::shared_ptr<PreferencesStore> prefs_;
  std::shared_ptr<ServerRepository> repository_;
};

}  // namespace velmora
