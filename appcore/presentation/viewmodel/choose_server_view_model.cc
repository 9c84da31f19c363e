// ChooseServerViewModel: paging over GetServersWithCurrentInteractor.  Server records are
// shared, so growing the list copies pointers, never records.
#include "appcore/presentation/viewmodel/choose_server_view_model.h"

#include <exception>
#include <utility>
#include <vector>

#include "appcore/di/repository_providers.h"

namespace velmora {

ChooseServerViewModel::ChooseServerViewModel()
    : ChooseServerViewModel(getServersWithCurrentInteractorProvider,
                            setCurrentVpnServerInteractorProvider) {}

ChooseServerViewModel::ChooseServerViewModel(const GetServersProvider& getServers,
                                             const SetCurrentProvider& setCurrent)
    : getServers_(getServers), setCurrent_(setCurrent) {}

Task<VpnServersInfo> ChooseServerViewModel::build() {
  currentPage_ = 1;
  auto interactor = ref().read(getServers_);
  // Named, not a braced temporary inside the co_await: GCC 12 destroys such a temporary twice.
  ServerListParams firstPage{1, ""};
  co_return co_await interactor->execute(std::move(firstPage));
}

Task<void> ChooseServerViewModel::loadNextPage() {
  if (isLoadingPage_ || !state().hasData() || !state().valueOrNull()->hasMorePage) co_return;
  auto self = shared_from_this();
  isLoadingPage_ = true;
  const int64_t nextPage = currentPage_ + 1;
  try {
    auto interactor = ref().read(getServers_);
    ServerListParams params{nextPage, ""};
    VpnServersInfo page = co_await interactor->execute(std::move(params));
    // The catalogue as it is now: it may have changed while the page loaded.
    if (state().hasData()) {
      const std::vector<VpnServerPtr>& loaded = state().valueOrNull()->servers;
      std::vector<VpnServerPtr> servers;
      servers.reserve(loaded.size() + page.servers.size());
      servers.insert(servers.end(), loaded.begin(), loaded.end());
      servers.insert(servers.end(), std::make_move_iterator(page.servers.begin()),
                     std::make_move_iterator(page.servers.end()));
      page.servers.clear();
      setState(AsyncValue<VpnServersInfo>::data(page.copyWith(std::move(servers))));
      currentPage_ = nextPage;
    }
  } catch (...) {
    setState(AsyncValue<VpnServersInfo>::error(std::current_exception()).withPrevious(state()));
  }
  isLoadingPage_ = false;
}

Task<bool> ChooseServerViewModel::saveServerAsCurrent(VpnServerPtr server) {
  auto self = shared_from_this();
  try {
    auto interactor = ref().read(setCurrent_);
    co_await interactor->execute(std::move(server));
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

}  // namespace velmora
