// The screen of "/choose_server": the catalogue as a scrolling list that loads further pages
// near its end, a search over the service's list, and the selection of a server with what
// its refusal leads to (sign-in, purchase or a notice).
#pragma once

#include <gtkmm.h>

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/platform/async/async_value.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/presentation/screen/choose_server/vpn_server_tile.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"
#include "appcore/presentation/widget/app_top_bar.h"

namespace velmora {

class ImageCache;
class UiClock;

class ChooseServerScreen : public Gtk::Box {
 public:
  // Typing waits this long after the last key before the service is asked.
  static constexpr std::chrono::milliseconds kSearchDelay{300};
  // A further page is asked for when the list's end is this close (logical pixels).
  static constexpr double kLoadAhead = 200;
  static constexpr const char* kTryAgain = "Try again";
  static constexpr const char* kPageFailed = "Could not load more servers.";

  ChooseServerScreen(ProviderContainer& container, Router& router);
  ~ChooseServerScreen() override;

  // The decision table of a refused selection: sign-in, purchase, a notice with "Support",
  // the error dialog of a server that could not be stored as current, or nothing.
  void processSelectServerException(const VpnServerPtr& server, std::exception_ptr error);

  // For tests and the benchmark: the widgets as the user sees them.
  Gtk::Label& title() { return topBar_.title(); }
  Gtk::TreeView& list() { return list_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  Gtk::SearchEntry& searchEntry() { return search_; }
  Gtk::Button& backButton() { return topBar_.back(); }
  // "list", "loading" or "error".
  std::string bodyName() const { return body_.get_visible_child_name(); }
  std::string errorText() const { return error_.get_text(); }
  // The failure of a further page, shown at the end of the list that stays on screen.
  bool showsPageFailure() const { return pageFailure_.get_visible(); }
  std::string pageFailureText() const { return pageFailureError_.get_text(); }
  // "Try again" of the failure shown now: below a failed first page, or at the list's end.
  Gtk::Button& tryAgainButton() {
    return body_.get_visible_child_name() == "error" ? retryFirst_ : retryPage_;
  }
  // The servers listed now (not counting the end row), and the row a list index shows.
  size_t rowCount() const { return shown_.size(); }
  VpnServerTile::Row rowAt(int index);

 private:
  void onSelection(const AsyncValue<VpnServerPtr>& state);
  // Shows a catalogue state (the catalogue's or the search's) in the title and the body.
  void show(const AsyncValue<ServerCatalogue>& state);
  void fillList(const ServerCatalogue& servers);
  void onScrolled();
  void onSearchChanged();
  void applySearch(std::string text);
  bool searching() const { return !query_.empty(); }
  void loadFlag(const std::string& url);
  void updateTicking();
  bool anySpinnerVisible();
  void onRowActivated(const Gtk::TreeModel::Path& path);
  bool onKey(GdkEventKey* event);
  // "Try again": the page that failed, of the catalogue or of the search shown now.
  void retryPage();

  ProviderContainer& container_;
  Router& router_;
  std::shared_ptr<ImageCache> images_;
  std::shared_ptr<UiClock> clock_;

  AppTopBar topBar_;
  Gtk::SearchEntry search_;
  Gtk::Stack body_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TreeView list_;
  Gtk::Spinner loading_;
  Gtk::Box errorPage_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label error_;
  Gtk::Button retryFirst_;
  Gtk::Box listPage_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box pageFailure_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label pageFailureTitle_;
  Gtk::Label pageFailureError_;
  Gtk::Button retryPage_;

  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() { add(index); }
    Gtk::TreeModelColumn<int> index;  // into shown_; -1 for the end row
  } columns_;
  Glib::RefPtr<Gtk::ListStore> model_;
  VpnServerTile* tile_ = nullptr;  // owned by the column
  ServerCatalogue shown_;          // the servers in the list now

  struct Flag {
    VpnServerTile::FlagState state = VpnServerTile::FlagState::loading;
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    Task<void> load;
  };
  std::map<std::string, Flag> flags_;
  Task<void> loadFlagTask(std::string url, int scale);

  AsyncValue<ServerCatalogue> catalogue_;  // the catalogue's state, shown while not searching
  AsyncValue<ServerCatalogue> results_;    // the search's state, shown while searching
  AsyncValue<VpnServerPtr> selection_;     // the last selection state heard
  std::string query_;                      // the search applied to the list now
  unsigned long searchEdits_ = 0;          // the newest edit wins its delay
  guint tickId_ = 0;
  bool resetting_ = false;   // the list is being refilled: its scroll moves are not the user's
  bool pageFailed_ = false;  // the list shown is kept after its next page failed
  std::shared_ptr<bool> aliveFlag_ = std::make_shared<bool>(true);

  Subscription catalogueSub_;
  Subscription searchSub_;
  Subscription selectionSub_;
};

}  // namespace velmora
