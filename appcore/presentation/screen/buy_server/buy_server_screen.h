// The screen of "/buy_server": buy the server that the service refused with 402 for a number
// of hours, days or months, paid with the account's stars.
#pragma once

#include <gtkmm.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "appcore/data/network/entity/network_server_purchase_response.h"
#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/platform/async/async_value.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/platform/ui/window_layers.h"
#include "appcore/presentation/screen/buy_server/summary_price.h"
#include "appcore/presentation/widget/app_top_bar.h"

namespace velmora {

class BuyServerScreen : public Gtk::Box {
 public:
  BuyServerScreen(ProviderContainer& container, Router& router, VpnServerPtr server);
  ~BuyServerScreen() override;

  // Recomputes the summary from the amount and the unit; "Too large" (and no "CONFIRM") when
  // the hours or the price would not fit a 64-bit integer.
  void calculateSummaryPrice();

  // For tests: the widgets as the user sees them.
  Gtk::Entry& amountEntry() { return amount_; }
  Gtk::ComboBoxText& unitChoice() { return unit_; }
  Gtk::Label& summaryLabel() { return summary_; }
  Gtk::Label& balanceLabel() { return balance_; }
  Gtk::Label& offerLabel() { return offer_; }
  Gtk::Button& confirmButton() { return confirm_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Button& moreStarsButton() { return moreStars_; }
  Gtk::Button& backButton() { return topBar_.back(); }
  // True while the purchase runs and a spinner stands in the place of "CONFIRM".
  bool purchaseRunning() const { return confirmSlot_.get_visible_child_name() == "spinner"; }
  // The purchase went through: "CONFIRM" stays off, so the server cannot be paid for twice.
  bool purchased() const { return purchased_; }
  const std::shared_ptr<ModalHandle>& successDialog() const { return dialog_; }

 private:
  void onPurchase(const AsyncValue<std::optional<NetworkServerPurchaseResponse>>& state);
  void processPurchaseException(std::exception_ptr error);
  void onConfirm();
  // Stores the bought server as current at once, then shows the service's message; whichever
  // way that dialog closes, the main screen follows with the bought server.
  Task<void> afterPurchase(std::string message);
  Task<void> openTopUp();
  const PeriodUnit& selectedUnit() const;

  ProviderContainer& container_;
  Router& router_;
  VpnServerPtr server_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  AppTopBar topBar_;
  Gtk::Label offer_;
  Gtk::Label balance_;
  Gtk::Button moreStars_;
  Gtk::Label question_;
  Gtk::Label unitName_;
  Gtk::Entry amount_;
  Gtk::ComboBoxText unit_;
  Gtk::Label summary_;
  Gtk::Button cancel_;
  Gtk::Button confirm_;
  Gtk::Spinner confirmSpinner_;
  Gtk::Stack confirmSlot_;

  std::shared_ptr<ModalHandle> dialog_;
  bool requested_ = false;  // CONFIRM sent a purchase from this screen
  bool purchased_ = false;
  Subscription profileSub_;
  Subscription purchaseSub_;
};

}  // namespace velmora
