// The splash screen: its pulse and its reaction to the start-up check.
#include "appcore/presentation/screen/splash/splash_screen.h"

#include <glib.h>

#include <cmath>

#include "appcore/di/app_providers.h"
#include "appcore/di/splash_providers.h"
#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/platform/ui/app_css.h"
#include "appcore/presentation/dialog/update_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/util/log_line.h"
#include "appcore/util/navigation_utils.h"

namespace velmora {

namespace {

// The standard ease-in-out curve, cubic-bezier(0.42, 0, 0.58, 1): x(s) is solved for s by
// bisection (x is monotonic), then y(s) is the eased value.
double easeInOut(double t) {
  constexpr double x1 = 0.42, x2 = 0.58;
  auto bezier = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  double lo = 0, hi = 1, s = t;
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    if (bezier(x1, x2, s) < t)
      lo = s;
    else
      hi = s;
  }
  return bezier(0, 1, s);
}

// The service gives the update address; only a web page is handed to the browser.
bool isUpdatePage(const std::string& url) {
  const char* scheme = g_uri_peek_scheme(url.c_str());
  if (scheme == nullptr) return false;
  // Interned by GLib, lower-cased.
  const std::string s = scheme;
  return s == "http" || s == "https";
}

void installStyle() {
  installCss(R"css(
label.velmora-splash-failure { font-size: 16px; font-weight: 600; }
button.velmora-splash-retry { font-weight: 600; min-height: 36px; padding: 0 24px; }
)css");
}

}  // namespace

double SplashScreen::pulseScale(std::chrono::microseconds elapsed) {
  const double period = std::chrono::duration<double>(kPulsePeriod).count();
  double t = std::fmod(std::chrono::duration<double>(elapsed).count(), 2 * period) / period;
  if (t < 0) t += 2;
  const double forward = t <= 1 ? t : 2 - t;
  return kMinScale + (kMaxScale - kMinScale) * easeInOut(forward);
}

SplashScreen::SplashScreen(ProviderContainer& container, Router& router)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      router_(router),
      clock_(container.read(uiClockProvider)),
      start_(clock_->now()),
      failureText_(kFailureText),
      failureHint_(kFailureHint),
      tryAgain_(kTryAgain),
      autoRetry_(clock_, [this] { retry(); }) {
  installStyle();
  logo_.set_halign(Gtk::ALIGN_CENTER);
  logo_.set_valign(Gtk::ALIGN_CENTER);
  logo_.setScale(pulseScale({}));
  logo_.get_accessible()->set_name("Velmora");
  pack_start(logo_, Gtk::PACK_EXPAND_WIDGET);

  failureText_.get_style_context()->add_class("velmora-splash-failure");
  failureText_.set_justify(Gtk::JUSTIFY_CENTER);
  failureHint_.get_style_context()->add_class("dim-label");
  failureHint_.set_justify(Gtk::JUSTIFY_CENTER);
  // Not wrapped: one short line, and a wrapped label would make the whole window's size depend
  // on its width (an off-screen window then shrinks to its minimum height).
  tryAgain_.get_style_context()->add_class("suggested-action");
  tryAgain_.get_style_context()->add_class("velmora-splash-retry");
  tryAgain_.set_halign(Gtk::ALIGN_CENTER);
  tryAgain_.set_margin_top(6);
  tryAgain_.signal_clicked().connect([this] { retry(); });
  failure_.pack_start(failureText_, Gtk::PACK_SHRINK);
  failure_.pack_start(failureHint_, Gtk::PACK_SHRINK);
  failure_.pack_start(tryAgain_, Gtk::PACK_SHRINK);
  failureSlot_.add(*Gtk::make_managed<Gtk::Box>(), "none");
  failureSlot_.add(failure_, "failure");
  failureSlot_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  // Clear of the notice bar at the window's bottom edge.
  failureSlot_.set_margin_bottom(128);
  pack_end(failureSlot_, Gtk::PACK_SHRINK);
  show_all();
  failureSlot_.set_visible_child("none");

  subscription_ = container_.listen(
      splashViewModelProvider, [this](const AsyncValue<SplashState>& state) { onState(state); });
}

SplashScreen::~SplashScreen() {
  if (networkChanged_ != 0) g_signal_handler_disconnect(network_, networkChanged_);
  subscription_.cancel();
  stopPulse();
}

void SplashScreen::on_map() {
  Gtk::Box::on_map();
  if (tick_ != 0) return;
  logo_.setScale(pulseScale(clock_->now() - start_));
  tick_ = logo_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    logo_.setScale(pulseScale(clock_->now() - start_));
    return true;
  });
}

void SplashScreen::on_unmap() {
  stopPulse();
  Gtk::Box::on_unmap();
}

void SplashScreen::stopPulse() {
  if (tick_ == 0) return;
  logo_.remove_tick_callback(tick_);
  tick_ = 0;
}

void SplashScreen::retry() {
  if (*navigated_) return;
  autoRetry_.checkStarted();
  showFailure(false);
  // The screen listens, so the view model starts over at once: settings, then the notice or
  // the main screen, in the same order as the first time.
  container_.invalidate(splashViewModelProvider);
}

void SplashScreen::watchNetwork() {
  // Only once a check failed: a start that works never waits for the monitor to set itself up.
  if (networkChanged_ != 0) return;
  network_ = g_network_monitor_get_default();  // the process's one monitor, never freed
  networkChanged_ =
      g_signal_connect(network_, "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                         static_cast<SplashScreen*>(self)->autoRetry_.networkChanged(available);
                       }),
                       this);
}

void SplashScreen::showFailure(bool failed) {
  failureSlot_.set_visible_child(failed ? "failure" : "none");
  // Enter tries again at once; no dialog can be open on the splash while the check failed.
  if (failed && get_mapped()) tryAgain_.grab_focus();
}

void SplashScreen::onState(const AsyncValue<SplashState>& state) {
  if (state.isLoading()) {
    showFailure(false);
    return;
  }
  if (state.hasError()) {
    container_.read(windowLayersProvider)
        ->showNotice("Error: " + describeError(state.errorOrNull()));
    showFailure(true);
    watchNetwork();
    autoRetry_.checkFailed();
    return;
  }
  autoRetry_.checkStarted();
  showFailure(false);
  if (*navigated_) return;
  Router* router = &router_;
  auto navigated = navigated_;
  auto goMain = [router, navigated] {
    if (*navigated) return;
    *navigated = true;
    router->go(routes::kMain);
  };
  if (std::holds_alternative<SplashDataState>(*state.valueOrNull())) {
    goMain();
    return;
  }
  const AppConfig& config = std::get<SplashDataWithWarningState>(*state.valueOrNull()).data;
  const std::string url = config.currentVersionUrl;
  showUpdateDialog(container_, config, goMain, [url] {
    if (!isUpdatePage(url)) {
      logLine("SplashScreen: the update address is not a web page: " + url);
      return;
    }
    spawn(NavigationUtils::openBrowser(url), "openBrowser");
  });
}

}  // namespace velmora
