// One page of the catalogue with the current server merged in: page 1 always starts with the
// stored current server, later pages leave it out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appcore/domain/entity/server/vpn_servers_info.h"
#include "appcore/domain/interactor/base_interactor.h"
#include "appcore/domain/repository/server_repository.h"
#include "appcore/platform/prefs/preferences_store.h"

namespace velmora {

struct ServerListParams {
  int64_t page = 1;  // counted from 1
  std::string search;
};

class GetServersWithCurrentInteractor
    : public BaseFutureInteractor<ServerListParams, VpnServersInfo> {
 public:
  GetServersWithCurrentInteractor(std::shared_ptr<ServerRepository> repository,
                                  std::shared_ptr<PreferencesStore> prefs);

  // Fails with the page request's error, or with a JsonFormatError when the stored entry is not
  // a server record.
  Task<VpnServersInfo> execute(ServerListParams params) override;

 private:
  std::shared_ptr<ServerRepository> repository_;
  std::shared_ptr<PreferencesStore> prefs_;
};

}  // namespace velmora
