// The server catalogue as the choose-server screen shows it: the pages loaded so far as one
// list, grown a page at a time on request.  Also the way selection and purchase make a server
// current.
#pragma once

#include <cstdint>
#include <memory>

#include "appcore/data/network/entity/vpn_servers_info.h"
#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/interactor/server/get_servers_with_current_interactor.h"
#include "appcore/domain/interactor/server/set_current_vpn_server_interactor.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

// Made by its provider with make_shared: an action keeps the view model alive until it ends,
// also when the provider drops it meanwhile (its late result then reaches nobody).
class ChooseServerViewModel : public AsyncNotifier<VpnServersInfo>,
                              public std::enable_shared_from_this<ChooseServerViewModel> {
 public:
  using GetServersProvider = Provider<std::shared_ptr<GetServersWithCurrentInteractor>>;
  using SetCurrentProvider = Provider<std::shared_ptr<SetCurrentVpnServerInteractor>>;

  // Reads the app's use-case providers when it needs them.
  ChooseServerViewModel();
  // Reads these providers instead (a host with its own server source, such as a test).
  ChooseServerViewModel(const GetServersProvider& getServers, const SetCurrentProvider& setCurrent);

  // The first page (with the current server at its head).
  Task<VpnServersInfo> build() override;

  // Appends the next page when there is one and none is loading; a failure becomes the error
  // state, never a failure of the call.
  Task<void> loadNextPage();

  // Stores the server as current; false (and nothing else) when storing fails.
  Task<bool> saveServerAsCurrent(VpnServerPtr server);

  int64_t currentPage() const { return currentPage_; }
  bool isLoadingPage() const { return isLoadingPage_; }

 private:
  const GetServersProvider& getServers_;
  const SetCurrentProvider& setCurrent_;
  int64_t currentPage_ = 1;     // the last page loaded successfully
  bool isLoadingPage_ = false;  // the only guard: one further page in flight at most
};

}  // namespace velmora
