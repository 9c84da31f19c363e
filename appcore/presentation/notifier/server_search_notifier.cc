// ServerSearchNotifier over the server repository.  The current server is not merged into the
// matches: they are the service's answer to the text, nothing more.
#include "appcore/presentation/notifier/server_search_notifier.h"

#include <exception>
#include <utility>

#include "appcore/di/repository_providers.h"

namespace velmora {

Task<ServerCatalogue> ServerSearchNotifier::build() {
  co_return ServerCatalogue();
}

void ServerSearchNotifier::search(std::string text) {
  query_ = std::move(text);
  currentPage_ = 0;
  isLoadingPage_ = false;
  request_ = Task<void>();
  if (query_.empty()) {
    setState(AsyncValue<ServerCatalogue>::data(ServerCatalogue()));
    return;
  }
  setState(AsyncValue<ServerCatalogue>::loading());
  request_ = fetch(query_, 1);
}

void ServerSearchNotifier::loadNextPage() {
  const ServerCatalogue* shown = state().hasData() ? state().valueOrNull() : nullptr;
  if (isLoadingPage_ || query_.empty() || shown == nullptr || !shown->hasMorePage) return;
  isLoadingPage_ = true;
  request_ = fetch(query_, currentPage_ + 1);
}

void ServerSearchNotifier::retry() {
  if (isLoadingPage_ || query_.empty() || !state().hasError()) return;
  const ServerCatalogue* shown = state().valueOrNull();
  if (shown == nullptr || currentPage_ < 1) {
    search(query_);
    return;
  }
  ServerCatalogue kept = *shown;
  setState(AsyncValue<ServerCatalogue>::data(std::move(kept)));
  isLoadingPage_ = true;
  request_ = fetch(query_, currentPage_ + 1);
}

Task<void> ServerSearchNotifier::fetch(std::string text, int64_t page) {
  // No strong reference to this notifier: it owns the request, and dropping it cancels.
  // The bookkeeping is done before publishing: a listener may ask for the next page at once.
  try {
    auto repository = ref().read(serverRepositoryProvider);
    VpnServersInfo found = co_await repository->getCollection(page, text);
    isLoadingPage_ = false;
    if (page == 1) {
      currentPage_ = page;
      setState(AsyncValue<ServerCatalogue>::data(ServerCatalogue(std::move(found))));
    } else if (state().hasData()) {
      currentPage_ = page;
      setState(
          AsyncValue<ServerCatalogue>::data(state().valueOrNull()->appended(std::move(found))));
    }
  } catch (...) {
    isLoadingPage_ = false;
    setState(AsyncValue<ServerCatalogue>::error(std::current_exception()).withPrevious(state()));
  }
}

}  // namespace velmora
