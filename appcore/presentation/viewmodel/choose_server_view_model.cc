// ChooseServerViewModel: paging over GetServersWithCurrentInteractor.  Server records are
// shared and the catalogue's buffer grows in place, so a page costs its own servers only.
#include "appcore/presentation/viewmodel/choose_server_view_model.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "appcore/di/repository_providers.h"

namespace velmora {

ServerCatalogue::ServerCatalogue(VpnServersInfo firstPage)
    : hasMorePage(firstPage.hasMorePage),
      totalCount(firstPage.totalCount),
      onPage(firstPage.onPage),
      servers_(std::make_shared<std::deque<VpnServerPtr>>(
          std::make_move_iterator(firstPage.servers.begin()),
          std::make_move_iterator(firstPage.servers.end()))),
      size_(servers_->size()) {}

const VpnServerPtr& ServerCatalogue::at(size_t i) const {
  if (i >= size_) throw std::out_of_range("ServerCatalogue::at: no server at that index");
  return (*servers_)[i];
}

ServerCatalogue::const_iterator ServerCatalogue::begin() const {
  return servers_ ? servers_->cbegin() : const_iterator();
}

ServerCatalogue::const_iterator ServerCatalogue::end() const {
  return servers_ ? servers_->cbegin() + static_cast<std::ptrdiff_t>(size_) : const_iterator();
}

ServerCatalogue ServerCatalogue::appended(VpnServersInfo page) const {
  ServerCatalogue next;
  next.hasMorePage = page.hasMorePage;
  next.totalCount = page.totalCount;
  next.onPage = page.onPage;
  if (servers_ && servers_->size() == size_) {
    // We are the newest copy: extend the shared buffer in place.  A deque never moves its
    // entries, so older copies keep reading theirs.
    next.servers_ = servers_;
  } else {
    // An older copy grows a branch of its own.
    next.servers_ = std::make_shared<std::deque<VpnServerPtr>>(begin(), end());
  }
  next.servers_->insert(next.servers_->end(), std::make_move_iterator(page.servers.begin()),
                        std::make_move_iterator(page.servers.end()));
  next.size_ = next.servers_->size();
  return next;
}

VpnServersInfo ServerCatalogue::toServersInfo() const {
  VpnServersInfo info;
  info.hasMorePage = hasMorePage;
  info.totalCount = totalCount;
  info.onPage = onPage;
  info.servers.assign(begin(), end());
  return info;
}

ChooseServerViewModel::ChooseServerViewModel()
    : ChooseServerViewModel(getServersWithCurrentInteractorProvider,
                            setCurrentVpnServerInteractorProvider) {}

ChooseServerViewModel::ChooseServerViewModel(const GetServersProvider& getServers,
                                             const SetCurrentProvider& setCurrent)
    : getServers_(getServers), setCurrent_(setCurrent) {}

Task<ServerCatalogue> ChooseServerViewModel::build() {
  currentPage_ = 1;
  auto interactor = ref().read(getServers_);
  // Named, not a braced temporary inside the co_await: GCC 12 destroys such a temporary twice.
  ServerListParams firstPage{1, ""};
  VpnServersInfo page = co_await interactor->execute(std::move(firstPage));
  co_return ServerCatalogue(std::move(page));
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
      setState(AsyncValue<ServerCatalogue>::data(state().valueOrNull()->appended(std::move(page))));
      currentPage_ = nextPage;
    }
  } catch (...) {
    // The servers loaded so far stay the state's value: the list keeps showing them.
    furtherPageFailed_ = true;
    setState(AsyncValue<ServerCatalogue>::error(std::current_exception()).withPrevious(state()));
  }
  isLoadingPage_ = false;
}

Task<void> ChooseServerViewModel::retryPage() {
  if (isLoadingPage_ || !state().hasError()) co_return;
  auto self = shared_from_this();
  const ServerCatalogue* loaded = state().valueOrNull();
  if (!furtherPageFailed_ || loaded == nullptr) {
    // The first page failed (a reload may still show the list it had): start over.
    ref().invalidateSelf();
    co_return;
  }
  furtherPageFailed_ = false;
  ServerCatalogue kept = *loaded;
  setState(AsyncValue<ServerCatalogue>::data(std::move(kept)));
  co_await loadNextPage();
}

Task<bool> ChooseServerViewModel::saveServerAsCurrent(VpnServerPtr server) {
  auto self = shared_from_this();
  try {
    co_await storeServerAsCurrent(std::move(server));
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

Task<void> ChooseServerViewModel::storeServerAsCurrent(VpnServerPtr server) {
  auto self = shared_from_this();
  auto interactor = ref().read(setCurrent_);
  co_await interactor->execute(std::move(server));
}

}  // namespace velmora
