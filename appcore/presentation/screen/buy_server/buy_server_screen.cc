// BuyServerScreen: the period entry and its price, the balance, the purchase and its outcome.
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"

#include <iostream>
#include <utility>

#include "appcore/di/account_providers.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/network_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/di/viewmodel_providers.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/http/http_failure.h"
#include "appcore/platform/ui/app_css.h"
#include "appcore/presentation/dialog/current_server_not_saved_dialog.h"
#include "appcore/presentation/dialog/server_success_purchase_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/buy_server/balance_top_up.h"
#include "appcore/presentation/widget/app_top_bar.h"
#include "appcore/util/navigation_utils.h"

namespace velmora {
namespace {

// The centred column asks for this width in pixels, and the card and the action bar are laid out
// inside it.
constexpr int kColumnWidth = 520;

// Adds the CSS classes this screen uses: the card, the captions, the large figures, the star's
// tint, the two action buttons and the disabled look of CONFIRM while it is off.
void installStyle() {
  installCss(R"css(
box.velmora-buy-card {
  background-color: rgba(0, 0, 0, 0.20);
  border-radius: 16px;
  padding: 24px;
}
label.velmora-buy-caption { color: rgba(255, 255, 255, 0.70); }
label.velmora-buy-figure { font-size: 22px; font-weight: 600; }
image.velmora-star { color: #FFC107; }
button.velmora-more-stars { font-weight: 600; padding: 6px 16px; }
button.velmora-buy-action { font-weight: 600; min-height: 40px; }
button.suggested-action.velmora-buy-action:disabled {
  background-color: rgba(255, 255, 255, 0.10);
  border-color: transparent;
  color: rgba(255, 255, 255, 0.45);
}
)css");
}

// Returns a new managed star on each call, because a widget can have only one parent and both the
// balance row and the summary row need a star.
Gtk::Image* star() {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name("starred-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  image->get_style_context()->add_class("velmora-star");
  return image;
}

// Turns a response body into text for the log: JSON is serialised again, plain text is kept as it
// is, and any other alternative of the variant prints as "null".
std::string bodyText(const HttpBody& body) {
  if (const auto* json = std::get_if<nlohmann::json>(&body)) return json->dump();
  if (const auto* text = std::get_if<std::string>(&body)) return *text;
  return "null";
}

}  // namespace

// The server must not be null, because the initializer list already reads its country and ip to
// build the offer text.
BuyServerScreen::BuyServerScreen(ProviderContainer& container, Router& router, VpnServerPtr server)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      router_(router),
      server_(std::move(server)),
      topBar_(router, "Buying a Server"),
      offer_("You want to buy a server: " + server_->country + "(" + server_->ip + ")"),
      balance_("0"),
      moreStars_("GET MORE STARS"),
      question_("How long do you need the server for?"),
      cancel_("CANCEL"),
      confirm_("CONFIRM") {
  installStyle();

  pack_start(topBar_, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_size_request(kColumnWidth, -1);
  column->set_margin_top(16);
  column->set_margin_bottom(24);

  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  card->get_style_context()->add_class("velmora-buy-card");
  offer_.set_line_wrap(true);
  offer_.set_xalign(0);
  card->pack_start(offer_, Gtk::PACK_SHRINK);

  auto* balanceRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* balanceCaption = Gtk::make_managed<Gtk::Label>("Your stars:");
  balanceCaption->get_style_context()->add_class("velmora-buy-caption");
  balance_.get_style_context()->add_class("velmora-buy-figure");
  balanceRow->pack_start(*balanceCaption, Gtk::PACK_SHRINK);
  balanceRow->pack_start(*star(), Gtk::PACK_SHRINK);
  balanceRow->pack_start(balance_, Gtk::PACK_SHRINK);
  moreStars_.get_style_context()->add_class("velmora-more-stars");
  moreStars_.set_valign(Gtk::ALIGN_CENTER);
  // openTopUp awaits the device id before it opens the browser, so the page opens only after that
  // lookup has finished.
  moreStars_.signal_clicked().connect([this] { spawn(openTopUp(), "GET MORE STARS"); });
  balanceRow->pack_end(moreStars_, Gtk::PACK_SHRINK);
  card->pack_start(*balanceRow, Gtk::PACK_SHRINK);

  auto* separator = Gtk::make_managed<Gtk::Separator>();
  card->pack_start(*separator, Gtk::PACK_SHRINK);

  question_.set_xalign(0);
  card->pack_start(question_, Gtk::PACK_SHRINK);

  // The amount (digits only) labelled with the unit's name, and the unit beside it.
  auto* periodRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* amountBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  unitName_.set_xalign(0);
  unitName_.get_style_context()->add_class("velmora-buy-caption");
  amount_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  // Enter in the amount entry does not activate a default widget, so a purchase can start only
  // through CONFIRM.
  amount_.set_activates_default(false);
  // Connected before the default handler, so it can replace the insertion. When anything other
  // than ASCII digits was typed or pasted, it stops the original insertion and inserts only the
  // digits at the same position. For example, pasting "1a2" inserts "12". That re-insertion fires
  // this handler again, but the text is then all digits, so it passes through.
  amount_.signal_insert_text().connect(
      [this](const Glib::ustring& text, int* position) {
        Glib::ustring digits;
        for (gunichar c : text) {
          if (c >= '0' && c <= '9') digits += c;
        }
        // digits is a subsequence of text, so equal byte counts mean that no character was
        // dropped.
        if (digits.bytes() == text.bytes()) return;
        g_signal_stop_emission_by_name(amount_.gobj(), "insert-text");
        // When nothing survives the filter, as with a paste of "abc", nothing is inserted at all.
        if (!digits.empty())
          amount_.insert_text(digits, static_cast<int>(digits.bytes()), *position);
      },
      false);
  // Every edit recomputes the summary, and with it whether CONFIRM is on.
  amount_.signal_changed().connect([this] { calculateSummaryPrice(); });
  amountBox->pack_start(unitName_, Gtk::PACK_SHRINK);
  amountBox->pack_start(amount_, Gtk::PACK_SHRINK);
  periodRow->pack_start(*amountBox, Gtk::PACK_EXPAND_WIDGET);
  // The rows follow the order of kPeriodUnits, so selectedUnit can use the active row number as
  // the index into that array.
  for (const PeriodUnit& unit : kPeriodUnits) unit_.append(unit.name);
  unit_.set_active(0);
  unit_.set_valign(Gtk::ALIGN_END);
  unit_.get_accessible()->set_name("Period unit");
  unit_.signal_changed().connect([this] { calculateSummaryPrice(); });
  periodRow->pack_start(unit_, Gtk::PACK_SHRINK);
  card->pack_start(*periodRow, Gtk::PACK_SHRINK);

  auto* summaryCaption = Gtk::make_managed<Gtk::Label>("Summary: ");
  summaryCaption->set_xalign(0);
  summaryCaption->get_style_context()->add_class("velmora-buy-caption");
  card->pack_start(*summaryCaption, Gtk::PACK_SHRINK);
  auto* summaryRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  summary_.get_style_context()->add_class("velmora-buy-figure");
  summaryRow->pack_start(*star(), Gtk::PACK_SHRINK);
  summaryRow->pack_start(summary_, Gtk::PACK_SHRINK);
  card->pack_start(*summaryRow, Gtk::PACK_SHRINK);
  column->pack_start(*card, Gtk::PACK_SHRINK);

  // Bottom bar: "CANCEL" always, "CONFIRM" or the purchase's spinner in its place.
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // Homogeneous, so CANCEL and the confirm slot each take half of the bar.
  actions->set_homogeneous(true);
  actions->set_valign(Gtk::ALIGN_END);
  cancel_.get_style_context()->add_class("velmora-buy-action");
  cancel_.signal_clicked().connect([this] {
    // Pops only when a route lies below this one; otherwise the click does nothing.
    if (router_.canPop()) router_.pop();
  });
  confirm_.get_style_context()->add_class("velmora-buy-action");
  confirm_.get_style_context()->add_class("suggested-action");
  confirm_.signal_clicked().connect([this] { onConfirm(); });
  confirmSpinner_.set_halign(Gtk::ALIGN_CENTER);
  confirmSpinner_.set_valign(Gtk::ALIGN_CENTER);
  confirmSpinner_.set_size_request(24, 24);
  // The stack children are named "button" and "spinner", and both onPurchase and purchaseRunning
  // rely on these names.
  confirmSlot_.add(confirm_, "button");
  confirmSlot_.add(confirmSpinner_, "spinner");
  actions->pack_start(cancel_, Gtk::PACK_EXPAND_WIDGET);
  actions->pack_start(confirmSlot_, Gtk::PACK_EXPAND_WIDGET);
  column->pack_end(*actions, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  // The balance: a reload keeps showing the balance it had; "0" until a first profile arrives,
  // after a failure and without a profile.
  auto showBalance = [this](const AsyncValue<std::optional<VpnUserProfileDto>>& state) {
    // hasError is checked first, so a failed reload shows "0" even when valueOrNull still holds
    // the previous profile. A profile with bonusBalance 150 shows "150".
    const std::optional<VpnUserProfileDto>* profile =
        state.hasError() ? nullptr : state.valueOrNull();
    balance_.set_text(profile && *profile ? std::to_string((*profile)->bonusBalance) : "0");
  };
  // Listening starts before the current state is read, so no change can fall between the read and
  // the start of the listener.
  profileSub_ = container_.listen(profileProvider, showBalance);
  showBalance(container_.read(profileProvider));
  purchaseSub_ = container_.listen(
      buyServerProvider,
      [this](const AsyncValue<std::optional<NetworkServerPurchaseResponse>>& s) { onPurchase(s); });

  // The screen opens on one unit of the first period, Hour(s). The changed handler and the
  // explicit call below both fill the summary, which shows one hour's price.
  amount_.set_text("1");
  calculateSummaryPrice();
  show_all();
  // Shown first: a stack switches only to a visible child.
  onPurchase(container_.read(buyServerProvider));
  // A fresh balance every time the screen opens.
  container_.invalidate(profileProvider);
}

// alive_ is set to false first, so an afterPurchase coroutine that is still suspended finds open()
// false and returns without touching members. Then both listeners stop, and a success dialog that
// is still showing is closed.
BuyServerScreen::~BuyServerScreen() {
  *alive_ = false;
  profileSub_.cancel();
  purchaseSub_.cancel();
  // Closing the dialog completes the closed() that afterPurchase awaits; whenever that coroutine
  // resumes, it finds the screen gone.
  if (dialog_) dialog_->close();
}

// No active row (-1) or a row outside kPeriodUnits falls back to the first unit.
const PeriodUnit& BuyServerScreen::selectedUnit() const {
  const int active = unit_.get_active_row_number();
  return kPeriodUnits[active >= 0 && active < static_cast<int>(kPeriodUnits.size()) ? active : 0];
}

// The caption above the entry and its accessible name follow the unit. For example, amount "3"
// with Day(s) at 2 coins an hour gives 72 hours and a price of 144. After a completed purchase,
// CONFIRM stays off whatever the period.
void BuyServerScreen::calculateSummaryPrice() {
  const PeriodUnit& unit = selectedUnit();
  unitName_.set_text(unit.name);
  amount_.get_accessible()->set_name(unit.name);
  SummaryPrice summary =
      velmora::calculateSummaryPrice(amount_.get_text(), unit, server_->hourPriceInCoins);
  // tooLarge() is false here, which means that price holds a value.
  summary_.set_text(summary.tooLarge() ? "Too large" : std::to_string(*summary.price));
  confirm_.set_sensitive(!summary.tooLarge() && !purchased_);
}

void BuyServerScreen::onConfirm() {
  SummaryPrice summary =
      velmora::calculateSummaryPrice(amount_.get_text(), selectedUnit(), server_->hourPriceInCoins);
  // A period that does not fit is never sent, nor a second purchase of the same server (the
  // button is off for both anyway).
  if (summary.tooLarge() || purchased_ || purchaseRunning()) return;
  // Only with this flag set does onPurchase react to an outcome, so a state the provider held
  // before CONFIRM neither opens the dialog nor shows an error.
  requested_ = true;
  // The notifier receives the total hours, not the amount and the unit separately.
  spawn(container_.notifier(buyServerProvider)->buy(server_, *summary.hours), "buyServer");
}

void BuyServerScreen::onPurchase(
    const AsyncValue<std::optional<NetworkServerPurchaseResponse>>& state) {
  const bool running = state.isLoading();
  // While the stack shows the spinner, purchaseRunning is true and onConfirm refuses a second
  // click.
  confirmSlot_.set_visible_child(running ? "spinner" : "button");
  if (running) {
    confirmSpinner_.start();
    return;
  }
  confirmSpinner_.stop();
  if (state.hasError()) {
    // An error state that was already present when the screen opened is ignored, because
    // requested_ is still false.
    if (requested_) processPurchaseException(state.errorOrNull());
    return;
  }
  const std::optional<NetworkServerPurchaseResponse>* response = state.valueOrNull();
  // Only this screen's own purchase: a notifier still kept from a screen that just closed
  // may hold the answer to that one.
  if (response == nullptr || !*response || purchased_ || !requested_) return;
  // Set before afterPurchase starts, so a repeated data event cannot start it a second time, and
  // calculateSummaryPrice keeps CONFIRM off from now on.
  purchased_ = true;
  confirm_.set_sensitive(false);
  spawn(afterPurchase((*response)->message), "afterPurchase");
}

// The container, the router and a copy of the server pointer are held in locals, because members
// must not be used once the screen is gone during an await. open() tells whether the screen still
// exists.
Task<void> BuyServerScreen::afterPurchase(std::string message) {
  std::weak_ptr<bool> alive = alive_;
  // The weak pointer does not keep alive_ alive, so it expires when the screen is destroyed. The
  // flag also reads false from the destructor onwards.
  auto open = [alive] { return !alive.expired() && *alive.lock(); };
  ProviderContainer& container = container_;
  Router& router = router_;
  VpnServerPtr server = server_;
  // Stored before the dialog shows: the server is the user's from now on, whether the dialog
  // is closed with "OK", Escape or a click outside, or the app ends while it is open.
  std::string notSaved;
  // A failed store does not stop the flow. Its text is kept and reported after the move to the
  // main screen.
  try {
    auto catalogue = container.notifier(chooseServerViewModelProvider);
    co_await catalogue->storeServerAsCurrent(server);
  } catch (const std::exception& e) {
    notSaved = e.what();
  }
  if (!open()) co_return;
  // The OK callback needs the dialog, which exists only after show returns. A shared slot that is
  // filled right after that closes the loop without the callback owning the dialog.
  auto handle = std::make_shared<std::weak_ptr<ModalHandle>>();
  dialog_ =
      ServerSuccessPurchaseDialog::show(*container.read(windowLayersProvider), message, [handle] {
        if (auto dialog = handle->lock()) dialog->close();
      });
  *handle = dialog_;
  // This strong reference keeps the dialog alive across the await, even after the screen and its
  // dialog_ member are gone.
  std::shared_ptr<ModalHandle> dialog = dialog_;
  co_await dialog->closed();
  // Closed together with the screen (the app ends, or another screen replaced the stack):
  // the server is stored, and whoever replaced the stack shows what follows.
  if (!open()) co_return;
  dialog_.reset();
  // The main and catalogue view models are refreshed only when storing worked; after a failure,
  // the not-saved dialog follows instead.
  if (notSaved.empty()) {
    container.invalidate(mainViewModelProvider);
    container.invalidate(chooseServerViewModelProvider);
  }
  router.go(routes::kMain);
  if (!notSaved.empty()) {
    showCurrentServerNotSaved(container, *server, notSaved, ServerOrigin::bought);
  }
}

// The error is rethrown to sort it. An HttpFailure logs its status and body to stdout and uses the
// service's message, with "Unknown error!" as the fallback. Any other exception keeps that default
// text. A notice is shown in every case.
void BuyServerScreen::processPurchaseException(std::exception_ptr error) {
  std::string message = "Unknown error!";
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    const auto& response = failure.response();
    std::cout << "_processPurchaseException: "
              << (response ? std::to_string(response->statusCode) : "null") << "\n"
              << "_processPurchaseException: " << (response ? bodyText(response->body) : "null")
              << std::endl;
    message = serviceMessageOf(failure, "Unknown error!");
  } catch (...) {
  }
  container_.read(windowLayersProvider)->showNotice(message);
}

// Takes the profile as it is now, without waiting for a reload; without a loaded profile, the user
// id is sent as "null". The device id is awaited from the repository before the browser opens.
Task<void> BuyServerScreen::openTopUp() {
  std::optional<int64_t> userId;
  AsyncValue<std::optional<VpnUserProfileDto>> profile = container_.read(profileProvider);
  if (const auto* value = profile.valueOrNull(); value && *value) userId = (*value)->id;
  auto devices = container_.read(deviceInfoRepositoryProvider);
  DeviceInfo device = co_await devices->get();
  co_await NavigationUtils::openBrowser(balanceTopUpUrl(userId, device.deviceId));
}

}  // namespace velmora
