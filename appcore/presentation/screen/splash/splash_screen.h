// The start screen "/": a pulsing logo while the remote settings are fetched, then the update
// notice when the service asks for it, then the main screen in place of the whole stack.  When
// the check fails it offers "Try again", and tries again by itself when the network comes back.
#pragma once

#include <gio/gio.h>
#include <gtkmm.h>

#include <chrono>
#include <memory>

#include "appcore/platform/async/async_value.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/platform/ui/ui_clock.h"
#include "appcore/presentation/screen/splash/splash_auto_retry.h"
#include "appcore/presentation/screen/splash/splash_state.h"
#include "appcore/presentation/widget/pulse_image_widget.h"

namespace velmora {

class SplashScreen : public Gtk::Box {
 public:
  static constexpr const char* kLogo = "assets/images/splash_logo.png";
  static constexpr int kLogoSize = 200;
  // One way: the logo grows for this long, then shrinks for as long.
  static constexpr std::chrono::milliseconds kPulsePeriod{3000};
  static constexpr double kMinScale = 0.9;
  static constexpr double kMaxScale = 1.1;
  static constexpr const char* kFailureText = "Could not load the service's settings.";
  static constexpr const char* kFailureHint =
      "Velmora tries again by itself when the network comes back.";
  static constexpr const char* kTryAgain = "Try again";

  SplashScreen(ProviderContainer& container, Router& router);
  ~SplashScreen() override;

  // The logo's scale `elapsed` after the screen was created: eased in and out from kMinScale
  // up to kMaxScale and back, without end.
  static double pulseScale(std::chrono::microseconds elapsed);

  PulseImageWidget& logo() { return logo_; }
  // Shown under the logo while the check has failed.
  Gtk::Button& tryAgainButton() { return tryAgain_; }
  bool showsFailure() const { return failureSlot_.get_visible_child_name() == "failure"; }

 protected:
  // The pulse runs on the frame clock only while the screen is on view.
  void on_map() override;
  void on_unmap() override;

 private:
  void onState(const AsyncValue<SplashState>& state);
  void stopPulse();
  // Runs the check again from the start: the settings, then the update notice or the main screen.
  void retry();
  void showFailure(bool failed);
  void watchNetwork();

  ProviderContainer& container_;
  Router& router_;
  std::shared_ptr<UiClock> clock_;
  std::chrono::microseconds start_;
  // Shared with the update notice's continue action: the hand-over happens once.
  std::shared_ptr<bool> navigated_ = std::make_shared<bool>(false);
  PulseImageWidget logo_{kLogo, kLogoSize, kLogoSize};
  // An empty page and the failure: a stack keeps its size, so the logo stays where it is.
  Gtk::Stack failureSlot_;
  Gtk::Box failure_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label failureText_;
  Gtk::Label failureHint_;
  Gtk::Button tryAgain_;
  guint tick_ = 0;
  SplashAutoRetry autoRetry_;
  GNetworkMonitor* network_ = nullptr;
  gulong networkChanged_ = 0;
  Subscription subscription_;
};

}  // namespace velmora
