// Providers of the server catalogue's data side: the repository over the VPN service and the
// use cases that read and write the current server.
#pragma once

#include <memory>

#include "appcore/domain/interactor/server/get_servers_with_current_interactor.h"
#include "appcore/domain/interactor/server/set_current_vpn_server_interactor.h"
#include "appcore/domain/repository/server_repository.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

extern const Provider<std::shared_ptr<ServerRepository>> serverRepositoryProvider;
extern const Provider<std::shared_ptr<GetServersWithCurrentInteractor>>
    getServersWithCurrentInteractorProvider;
extern const Provider<std::shared_ptr<SetCurrentVpnServerInteractor>>
    setCurrentVpnServerInteractorProvider;

}  // namespace velmora
