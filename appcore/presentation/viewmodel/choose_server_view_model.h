// The server catalogue as the choose-server screen shows it: the pages loaded so far as one
// list, grown a page at a time on request.  Also the way selection and purchase make a server
// current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/domain/entity/server/vpn_servers_info.h"
#include "appcore/domain/interactor/server/get_servers_with_current_interactor.h"
#include "appcore/domain/interactor/server/set_current_vpn_server_interactor.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

// The accumulated catalogue: the servers of every page loaded so far, in order, with the
// numbers (hasMorePage, totalCount, onPage) of the page loaded last.  Copies are cheap and share
// one append-only buffer: growing the catalogue by a page costs that page, not the whole list,
// and an older copy keeps seeing exactly the servers it had.
class ServerCatalogue {
 public:
  using const_iterator = std::deque<VpnServerPtr>::const_iterator;

  ServerCatalogue() = default;
  explicit ServerCatalogue(VpnServersInfo firstPage);

  bool hasMorePage = false;
  int64_t totalCount = 0;
  int64_t onPage = 0;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const VpnServerPtr& operator[](size_t i) const { return (*servers_)[i]; }
  const VpnServerPtr& at(size_t i) const;
  const_iterator begin() const;
  const_iterator end() const;

  // This catalogue followed by the page's servers, with the page's numbers.
  ServerCatalogue appended(VpnServersInfo page) const;
  // The catalogue as one page record (copies the list of pointers).
  VpnServersInfo toServersInfo() const;

 private:
  std::shared_ptr<std::deque<VpnServerPtr>> servers_;  // the first size_ entries are ours
  size_t size_ = 0;
};

// Made by its provider with make_shared: an action keeps the view model alive until it ends,
// also when the provider drops it meanwhile (its late result then reaches nobody).
class ChooseServerViewModel : public AsyncNotifier<ServerCatalogue>,
                              public std::enable_shared_from_this<ChooseServerViewModel> {
 public:
  using GetServersProvider = Provider<std::shared_ptr<GetServersWithCurrentInteractor>>;
  using SetCurrentProvider = Provider<std::shared_ptr<SetCurrentVpnServerInteractor>>;

  // Reads the app's use-case providers when it needs them.
  ChooseServerViewModel();
  // Reads these providers instead (a host with its own server source, such as a test).
  ChooseServerViewModel(const GetServersProvider& getServers, const SetCurrentProvider& setCurrent);

  // The first page (with the current server at its head).
  Task<ServerCatalogue> build() override;

  // Appends the next page when there is one and none is loading; a failure becomes the error
  // state (keeping the servers loaded so far as its value), never a failure of the call.
  Task<void> loadNextPage();

  // After a failure: asks for the page that failed again.  A failed further page is asked for
  // once more and appended as usual; a failed first page (or reload) starts over from page 1.
  // Does nothing unless the catalogue is in the error state.
  Task<void> retryPage();

  // Stores the server as current; false (and nothing else) when storing fails.
  Task<bool> saveServerAsCurrent(VpnServerPtr server);
  // The same, with the store's failure thrown to the caller, who tells the user.
  Task<void> storeServerAsCurrent(VpnServerPtr server);

  int64_t currentPage() const { return currentPage_; }
  bool isLoadingPage() const { return isLoadingPage_; }

 private:
  const GetServersProvider& getServers_;
  const SetCurrentProvider& setCurrent_;
  int64_t currentPage_ = 1;         // the last page loaded successfully
  bool isLoadingPage_ = false;      // the only guard: one further page in flight at most
  bool furtherPageFailed_ = false;  // the error state is a further page's, not the first's
};

}  // namespace velmora
