// The choose-server screen's search: the service's matches for a text, page by page, beside
// the catalogue (which always asks with an empty text and keeps its pages for the whole run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"

namespace velmora {

// State: data with the matches loaded so far (empty while no text is searched), loading while
// the first page of a text loads, or the error of the last request.
class ServerSearchNotifier : public AsyncNotifier<ServerCatalogue> {
 public:
  Task<ServerCatalogue> build() override;

  // Asks the service from page 1 for the text; a request of an earlier text still running is
  // cancelled.  An empty text cancels and goes back to no matches without a request.
  void search(std::string text);
  // The next page of the matches, when there is one and none is loading.
  void loadNextPage();
  // After a failure: the page that failed, asked for again (the first page starts the search
  // over).  Does nothing unless the search is in the error state.
  void retry();

  const std::string& query() const { return query_; }

 private:
  Task<void> fetch(std::string text, int64_t page);

  std::string query_;
  int64_t currentPage_ = 0;  // the last page of query_ loaded
  bool isLoadingPage_ = false;
  // The one request in flight; replacing it drops (and so cancels) the older one.
  Task<void> request_;
};

}  // namespace velmora
