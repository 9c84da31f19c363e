// ChooseServerScreen: a fixed-height tree view over a one-column list store of indexes into
// the catalogue, drawn by VpnServerTile.  A page append inserts that page's rows only.
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "appcore/di/app_providers.h"
#include "appcore/di/viewmodel_providers.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/platform/ui/app_css.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "appcore/presentation/dialog/current_server_not_saved_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/notifier/current_server_not_saved.h"
#include "appcore/presentation/widget/app_top_bar.h"
#include "appcore/util/navigation_utils.h"
#include "velmora/build_config.h"

namespace velmora {
namespace {

// The search field and the list sit in a column centred at this width in pixels.
constexpr int kColumnWidth = 720;

// Above the app theme, whose "*:selected" paints whole rows in the primary colour.
void installStyle() {
  installCss(R"css(
treeview.view.velmora-server-list { background-color: transparent; }
treeview.view.velmora-server-list:selected {
  background-color: rgba(255, 255, 255, 0.10);
  border-radius: 8px;
}
treeview.view.velmora-server-list:hover { background-color: rgba(255, 255, 255, 0.05); }
entry.velmora-server-search {
  min-height: 40px;
  border-radius: 20px;
  padding-left: 14px;
  padding-right: 14px;
  background-color: rgba(0, 0, 0, 0.22);
  border-color: rgba(255, 255, 255, 0.14);
}
entry.velmora-server-search:focus { border-color: #2196F3; }
label.velmora-server-error { color: #FF8A80; }
box.velmora-page-failure {
  background-color: rgba(0, 0, 0, 0.22);
  border-radius: 12px;
  padding: 10px 14px;
  margin-top: 8px;
}
label.velmora-page-failure-title { font-weight: 600; }
)css");
}

// The contacts page that the Support action of a 4xx notice opens.
std::string contactsUrl() {
  return std::string(build::kMakerSiteUrl) + "/contacts";
}

}  // namespace

ChooseServerScreen::ChooseServerScreen(ProviderContainer& container, Router& router)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      router_(router),
      images_(container.read(imageCacheProvider)),
      clock_(container.read(uiClockProvider)),
      topBar_(router, ""),
      retryFirst_(kTryAgain),
      pageFailureTitle_(kPageFailed),
      retryPage_(kTryAgain) {
  installStyle();

  // Top bar: the back arrow at the start, the title centred over the whole width.
  pack_start(topBar_, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_size_request(kColumnWidth, -1);
  column->set_margin_top(4);

  search_.set_placeholder_text("Search by country or IP");
  search_.get_accessible()->set_name("Search");
  search_.get_style_context()->add_class("velmora-server-search");
  search_.signal_changed().connect(sigc::mem_fun(*this, &ChooseServerScreen::onSearchChanged));
  search_.signal_stop_search().connect([this] { search_.set_text(""); });
  column->pack_start(search_, Gtk::PACK_SHRINK);

  // The list: rows of one fixed height, so only the rows in view are measured and drawn.
  model_ = Gtk::ListStore::create(columns_);
  // The tile gets each row's contents from rowAt, and its spinner angle from the second callback.
  // That angle is the fractional part of the frame time in seconds, scaled to 0..2π, so a spinner
  // turns once a second. For example, 12.25 s gives 0.25·2π = π/2.
  tile_ = Gtk::make_managed<VpnServerTile>(
      [this](int index) { return rowAt(index); },
      [this] {
        auto frameClock = list_.get_frame_clock();
        // Without a frame clock, as when the list is not realized, the monotonic time keeps the
        // angle moving.
        const gint64 us = frameClock ? frameClock->get_frame_time() : g_get_monotonic_time();
        return std::fmod(static_cast<double>(us) / 1e6, 1.0) * 2 * std::numbers::pi;
      });
  auto* listColumn = Gtk::make_managed<Gtk::TreeViewColumn>();
  listColumn->pack_start(*tile_, true);
  // Fixed column sizing is required for the fixed-height mode set below.
  listColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  listColumn->set_expand(true);
  // Before each cell is drawn, the tile is given the row's catalogue index, where -1 marks the end
  // row.
  listColumn->set_cell_data_func(*tile_,
                                 [this](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
                                   tile_->showRow((*it)[columns_.index]);
                                 });
  list_.append_column(*listColumn);
  list_.set_fixed_height_mode(true);
  list_.set_headers_visible(false);
  // The tree view's own type-ahead search is off, because the search entry above filters through
  // the provider.
  list_.set_enable_search(false);
  list_.set_activate_on_single_click(true);
  list_.set_model(model_);
  list_.get_style_context()->add_class("velmora-server-list");
  list_.get_accessible()->set_name("Servers");
  list_.signal_row_activated().connect(
      [this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) { onRowActivated(path); });
  scroller_.add(list_);
  scroller_.set_vexpand(true);
  // Never scrolls horizontally; the tiles take the column's width.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Scrolling drives both paging and the spinner ticking.
  scroller_.get_vadjustment()->signal_value_changed().connect(
      sigc::mem_fun(*this, &ChooseServerScreen::onScrolled));
  // The rows in view also change when the list grows or the window is resized.
  scroller_.get_vadjustment()->signal_changed().connect([this] { updateTicking(); });

  loading_.set_size_request(32, 32);
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  error_.set_line_wrap(true);
  // Wrapped within the list's column, which a long failure text would otherwise widen.
  error_.set_max_width_chars(60);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.set_halign(Gtk::ALIGN_CENTER);
  error_.set_valign(Gtk::ALIGN_CENTER);
  error_.get_style_context()->add_class("velmora-server-error");
  retryFirst_.set_halign(Gtk::ALIGN_CENTER);
  retryFirst_.get_style_context()->add_class("suggested-action");
  // Both "Try again" buttons call retryPage, which chooses between the search and the catalogue.
  retryFirst_.signal_clicked().connect([this] { retryPage(); });
  errorPage_.set_valign(Gtk::ALIGN_CENTER);
  errorPage_.pack_start(error_, Gtk::PACK_SHRINK);
  errorPage_.pack_start(retryFirst_, Gtk::PACK_SHRINK);

  // A failed further page: the rows stay, the failure and "Try again" follow the last of them.
  auto* failureTexts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  pageFailureTitle_.set_xalign(0);
  pageFailureTitle_.get_style_context()->add_class("velmora-page-failure-title");
  pageFailureError_.set_xalign(0);
  pageFailureError_.set_line_wrap(true);
  pageFailureError_.set_max_width_chars(60);
  pageFailureError_.get_style_context()->add_class("velmora-server-error");
  failureTexts->pack_start(pageFailureTitle_, Gtk::PACK_SHRINK);
  failureTexts->pack_start(pageFailureError_, Gtk::PACK_SHRINK);
  retryPage_.set_valign(Gtk::ALIGN_CENTER);
  retryPage_.signal_clicked().connect([this] { retryPage(); });
  pageFailure_.get_style_context()->add_class("velmora-page-failure");
  pageFailure_.pack_start(*failureTexts, Gtk::PACK_EXPAND_WIDGET);
  pageFailure_.pack_end(retryPage_, Gtk::PACK_SHRINK);
  listPage_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  listPage_.pack_start(pageFailure_, Gtk::PACK_SHRINK);

  // The children are named "list", "loading" and "error"; show, onScrolled and anySpinnerVisible
  // switch to or check these names.
  body_.add(listPage_, "list");
  body_.add(loading_, "loading");
  body_.add(errorPage_, "error");
  body_.set_vexpand(true);
  column->pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  // Connected before the default handlers, so Escape clears the search before other widgets see
  // the key.
  signal_key_press_event().connect(sigc::mem_fun(*this, &ChooseServerScreen::onKey), false);
  // Each time the screen is mapped, the list takes the keyboard, and ticking starts if a spinner
  // is already in view.
  signal_map().connect([this] {
    list_.grab_focus();
    updateTicking();
  });

  // Each listen keeps its provider alive until this screen ends; the selection and the search
  // start idle every time the screen opens.
  selectionSub_ = container_.listen(serverSelectionProvider,
                                    [this](const AsyncValue<VpnServerPtr>& s) { onSelection(s); });
  // Read after listening, so a change between the two calls is not lost.
  selection_ = container_.read(serverSelectionProvider);
  // Both lists are kept current at all times, but only the one that searching() chooses is shown.
  // Emptying the search therefore brings back the catalogue without reloading it.
  searchSub_ =
      container_.listen(serverSearchProvider, [this](const AsyncValue<ServerCatalogue>& s) {
        results_ = s;
        if (searching()) show(results_);
      });
  catalogueSub_ = container_.listen(chooseServerViewModelProvider,
                                    [this](const AsyncValue<ServerCatalogue>& s) {
                                      catalogue_ = s;
                                      if (!searching()) show(catalogue_);
                                    });
  // Shown first: a stack switches only to a visible child.
  show_all();
  // show_all also shows the page-failure strip, so it is hidden here, and show decides from then
  // on.
  pageFailure_.hide();
  catalogue_ = container_.read(chooseServerViewModelProvider);
  show(catalogue_);
}

// Setting aliveFlag_ to false turns pending search timers into no-ops. The tick callback holds a
// raw pointer to this screen, so it is removed before the screen goes.
ChooseServerScreen::~ChooseServerScreen() {
  *aliveFlag_ = false;
  if (tickId_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(list_.gobj()), tickId_);
  selectionSub_.cancel();
  searchSub_.cancel();
  catalogueSub_.cancel();
}

// An index outside shown_ is the end row, which carries a spinner only while another page exists
// and the last page load did not fail. For a server row, it reports whether the selection holds
// that server, and the flag's state, starting the flag's download the first time its URL is seen.
VpnServerTile::Row ChooseServerScreen::rowAt(int index) {
  VpnServerTile::Row row;
  if (index < 0 || static_cast<size_t>(index) >= shown_.size()) {
    row.endSpinner = shown_.hasMorePage && !pageFailed_;
    return row;
  }
  row.server = shown_[static_cast<size_t>(index)];
  const VpnServerPtr* selecting = selection_.hasData() ? selection_.valueOrNull() : nullptr;
  row.selecting = selecting && *selecting && (*selecting)->id == row.server->id;
  const std::string& url = row.server->iconUrl;
  loadFlag(url);
  // loadFlag has just created the entry if it was missing, so operator[] finds an existing one
  // here.
  const Flag& flag = flags_[url];
  row.flagState = flag.state;
  row.flag = flag.pixbuf;
  return row;
}

// Picks one of three bodies. An error that still carries data, such as a failed further page,
// keeps the list and shows the failure strip under it. An error without data shows the error page,
// and no value at all shows the spinner. Otherwise the list is filled and the title carries the
// total, for example "Choose server(120)".
void ChooseServerScreen::show(const AsyncValue<ServerCatalogue>& state) {
  const bool keepsList = state.hasError() && state.hasValue();
  // Taken before any widget changes, because hiding the strip or switching pages can move the
  // focus away from those buttons.
  const bool focusWasInFailure = retryPage_.has_focus() || retryFirst_.has_focus();
  if (keepsList != pageFailed_) list_.queue_draw();  // the end row's spinner comes or goes
  pageFailed_ = keepsList;
  pageFailure_.set_visible(keepsList);
  if (keepsList) pageFailureError_.set_text("Error: " + describeError(state.errorOrNull()));
  if (state.hasError() && !keepsList) {
    topBar_.title().set_text("Error");
    error_.set_text("Error: " + describeError(state.errorOrNull()));
    body_.set_visible_child("error");
    loading_.stop();
    updateTicking();
    if (focusWasInFailure) retryFirst_.grab_focus();
    return;
  }
  const ServerCatalogue* servers = state.valueOrNull();
  if (servers == nullptr) {
    topBar_.title().set_text("Loading...");
    body_.set_visible_child("loading");
    loading_.start();
    updateTicking();
    return;
  }
  // A reload keeps showing the data it had until the new data arrives.
  topBar_.title().set_text("Choose server(" + std::to_string(servers->totalCount) + ")");
  fillList(*servers);
  body_.set_visible_child("list");
  loading_.stop();
  updateTicking();
  // A retry that failed again keeps the keyboard on "Try again"; one that worked, on the list.
  if (focusWasInFailure) {
    if (keepsList) {
      retryPage_.grab_focus();
    } else {
      list_.grab_focus();
    }
  }
}

// A search retries through its notifier directly. The catalogue's retry is a task and runs through
// spawn.
void ChooseServerScreen::retryPage() {
  if (searching()) {
    container_.notifier(serverSearchProvider)->retry();
  } else {
    spawn(container_.notifier(chooseServerViewModelProvider)->retryPage(), "retryPage");
  }
}

// The new list extends the shown one when the shown one is non-empty, the new one is at least as
// long, and the first and the last shown entries compare equal. For example, 20 shown and 40
// arriving with entries 0 and 19 unchanged inserts rows 20 to 39. Any other list rebuilds the
// model.
void ChooseServerScreen::fillList(const ServerCatalogue& servers) {
  const size_t had = shown_.size();
  const bool extends = had > 0 && servers.size() >= had && servers[0] == shown_[0] &&
                       servers[had - 1] == shown_[had - 1];
  const bool hadMore = shown_.hasMorePage;
  if (extends) {
    // The next page: insert its rows before the end row, nothing else changes.
    shown_ = servers;
    // The model always ends with the end row (index -1), so inserting before it keeps that row
    // last.
    auto end = model_->children().end();
    --end;
    for (size_t i = had; i < servers.size(); ++i) {
      (*model_->insert(end))[columns_.index] = static_cast<int>(i);
    }
    // The end row's spinner appears or disappears when hasMorePage changes.
    if (hadMore != shown_.hasMorePage) list_.queue_draw();
    return;
  }
  // Another list (first page, a reload, a search, or back to the catalogue): refill detached,
  // so the view does not follow each insertion, and start at the top.
  resetting_ = true;
  shown_ = servers;
  list_.unset_model();
  model_->clear();
  for (size_t i = 0; i < servers.size(); ++i) {
    (*model_->append())[columns_.index] = static_cast<int>(i);
  }
  (*model_->append())[columns_.index] = -1;
  list_.set_model(model_);
  // A new list starts at the top, and scrolling there happens while resetting_ still blocks
  // onScrolled.
  scroller_.get_vadjustment()->set_value(0);
  resetting_ = false;
}

// Requests the next page once the view comes within kLoadAhead of the bottom. For example, with
// upper 5000 and page 600, the maximum is 4400, so with a look-ahead of 200 any value from 4200 on
// asks for the next page.
void ChooseServerScreen::onScrolled() {
  updateTicking();
  // Ticking is still updated, but paging is skipped during a refill or when the list is not the
  // page on display.
  if (resetting_ || body_.get_visible_child_name() != "list") return;
  auto adjustment = scroller_.get_vadjustment();
  const double maxExtent = adjustment->get_upper() - adjustment->get_page_size();
  if (adjustment->get_value() < maxExtent - kLoadAhead) return;
  // The notifiers' own guards drop the call while a page loads or when there is none.
  if (searching()) {
    container_.notifier(serverSearchProvider)->loadNextPage();
  } else {
    spawn(container_.notifier(chooseServerViewModelProvider)->loadNextPage(), "loadNextPage");
  }
}

// The end row, stale paths and clicks while a selection is still loading are ignored, so only one
// selectServer runs at a time.
void ChooseServerScreen::onRowActivated(const Gtk::TreeModel::Path& path) {
  auto it = model_->get_iter(path);
  if (!it) return;
  const int index = (*it)[columns_.index];
  if (index < 0 || static_cast<size_t>(index) >= shown_.size()) return;
  if (selection_.isLoading()) return;
  spawn(container_.notifier(serverSelectionProvider)->selectServer(shown_[index]), "selectServer");
}

// Every change redraws the rows and may start ticking. An outcome is handled only when the
// previous state held data, and that previous server is the one passed to the error handler. A new
// value of null moves to the main screen.
void ChooseServerScreen::onSelection(const AsyncValue<VpnServerPtr>& state) {
  const AsyncValue<VpnServerPtr> previous = selection_;
  selection_ = state;
  list_.queue_draw();
  updateTicking();
  if (!previous.hasData()) return;
  if (state.hasData() && *state.valueOrNull() == nullptr) {
    router_.go(routes::kMain);
  } else if (state.hasError()) {
    processSelectServerException(*previous.valueOrNull(), state.errorOrNull());
  }
}

// CurrentServerNotSavedException opens its own dialog, and other errors that are not HTTP failures
// show nothing. Status 401 asks the user to sign in, and 402 pushes the buy screen with the
// server. Any other 4xx shows the service's message with a Support action, and remaining statuses
// show nothing.
void ChooseServerScreen::processSelectServerException(const VpnServerPtr& server,
                                                      std::exception_ptr error) {
  bool isHttpFailure = false;
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure&) {
    isHttpFailure = true;
  } catch (const CurrentServerNotSavedException& e) {
    showCurrentServerNotSaved(container_, *e.server(), e.reason(), ServerOrigin::chosen);
    return;
  } catch (...) {
  }
  if (!isHttpFailure) return;
  const int status = httpStatusOf(error);
  if (status == 401) {
    showAuthDialog(container_);
  } else if (status == 402) {
    router_.push(routes::kBuyServer, Router::Extra(server));
  } else if (status >= 400 && status <= 499) {
    // The layers hide whatever notice is current 5 seconds from now.
    container_.read(windowLayersProvider)
        ->showNotice(
            serviceMessageOf(error, "Unknown error"), "Support",
            [] { spawn(NavigationUtils::openBrowser(contactsUrl()), "openBrowser"); },
            WindowLayers::kNoticeTime);
  }
}

void ChooseServerScreen::onSearchChanged() {
  // Debounces typing. Each edit bumps the counter and schedules a check after kSearchDelay, and
  // only the timer of the latest edit still matches and applies the text. An emptied field is
  // applied at once.
  const unsigned long edit = ++searchEdits_;
  std::string text = search_.get_text();
  if (text.empty()) {
    applySearch("");
    return;
  }
  std::weak_ptr<bool> alive = aliveFlag_;
  clock_->runAfter(kSearchDelay, [this, alive, edit] {
    if (alive.expired() || !*alive.lock() || edit != searchEdits_) return;
    applySearch(search_.get_text());
  });
}

// The same text as the last applied query is ignored, so typing that ends where it began does not
// restart the search. The provider's new state is read at once, so the body changes without
// waiting for the listener.
void ChooseServerScreen::applySearch(std::string text) {
  if (text == query_) return;
  query_ = text;
  container_.notifier(serverSearchProvider)->search(std::move(text));
  results_ = container_.read(serverSearchProvider);
  show(searching() ? results_ : catalogue_);
}

// Escape clears a non-empty search and consumes the key. With an empty search, Escape passes on to
// other handlers.
bool ChooseServerScreen::onKey(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape && !search_.get_text().empty()) {
    search_.set_text("");
    return true;
  }
  return false;
}

// The entry exists before its task starts, so later rows with the same URL do not start a second
// download. The list's scale factor, at least 1, sizes the pixels.
void ChooseServerScreen::loadFlag(const std::string& url) {
  if (flags_.count(url)) return;
  Flag& flag = flags_[url];
  flag.load = loadFlagTask(url, std::max(1, list_.get_scale_factor()));
}

// A failed load leaves the pixbuf empty and marks the flag failed. Otherwise the image is scaled
// to the tile's flag size times the scale, so scale 2 gives twice kFlagWidth by twice kFlagHeight.
Task<void> ChooseServerScreen::loadFlagTask(std::string url, int scale) {
  Glib::RefPtr<Gdk::Pixbuf> image;
  try {
    image = co_await images_->load(url);
  } catch (...) {
  }
  // The entry is looked up again after the await rather than held by reference across the
  // suspension.
  Flag& flag = flags_[url];
  if (image) {
    flag.pixbuf = image->scale_simple(VpnServerTile::kFlagWidth * scale,
                                      VpnServerTile::kFlagHeight * scale, Gdk::INTERP_BILINEAR);
  }
  flag.state = flag.pixbuf ? VpnServerTile::FlagState::ready : VpnServerTile::FlagState::failed;
  list_.queue_draw();
}

// Walks the rows in view. The end row counts while a next page is pending and no page failed, and
// a server row counts when the selection holds that server.
bool ChooseServerScreen::anySpinnerVisible() {
  if (body_.get_visible_child_name() != "list" || !list_.get_mapped()) return false;
  Gtk::TreeModel::Path first, last;
  if (!list_.get_visible_range(first, last)) return false;
  for (int i = first[0]; i <= last[0]; ++i) {
    auto it = model_->children()[static_cast<unsigned>(i)];
    const int index = (*it)[columns_.index];
    // The end row is the last row of the model, so the walk can stop there.
    if (index < 0) return shown_.hasMorePage && !pageFailed_;
    const VpnServerPtr* selecting = selection_.hasData() ? selection_.valueOrNull() : nullptr;
    if (selecting && *selecting && (*selecting)->id == shown_[static_cast<size_t>(index)]->id) {
      return true;
    }
  }
  return false;
}

// Spinners turn on the list's frame clock only while one is in view: an idle list uses no CPU.
void ChooseServerScreen::updateTicking() {
  // At most one tick callback exists at a time; a non-zero tickId_ means it is running.
  if (tickId_ != 0 || !anySpinnerVisible()) return;
  tickId_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(list_.gobj()),
      [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
        auto* self = static_cast<ChooseServerScreen*>(data);
        gtk_widget_queue_draw(widget);
        if (self->anySpinnerVisible()) return G_SOURCE_CONTINUE;
        self->tickId_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

}  // namespace velmora
