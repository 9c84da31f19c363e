// Makes a server the current one: the server the connect flow uses and that heads the first
// page of the catalogue.
#pragma once

#include <memory>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/interactor/base_interactor.h"
#include "appcore/platform/prefs/preferences_store.h"

namespace velmora {

class SetCurrentVpnServerInteractor : public BaseFutureInteractor<VpnServerPtr, void> {
 public:
  explicit SetCurrentVpnServerInteractor(std::shared_ptr<PreferencesStore> prefs);

  // Replaces the whole entry; completes once it is written.
  Task<void> execute(VpnServerPtr server) override;

 private:
  std::shared_ptr<PreferencesStore> prefs_;
};

}  // namespace velmora
