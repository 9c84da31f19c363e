// The main screen: its layer table, what each layer shows, and its two handlers.
#include "appcore/presentation/screen/main/main_screen.h"

#include <string.h>

#include <chrono>
#include <utility>

#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/command/sudo_executor.h"
#include "appcore/di/account_providers.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/desktop_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/entity/setting/linux_system_settings.h"
#include "appcore/domain/exception/vpn/vpn_operation_not_permitted_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/presentation/dialog/auth_dialog.h"
#include "appcore/presentation/dialog/error_presentation.h"
#include "appcore/presentation/dialog/password_dialog.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/main/main_menu.h"
#include "appcore/presentation/screen/main/main_screen_texts.h"
#include "appcore/presentation/widget/profile_menu.h"

namespace velmora {

namespace {

// The layers below the top bar, bottom to top: anchors and shares of the area.
constexpr AnchorPlace kBackgroundCircle{0, -0.374, 0.80, 0.351};
// Drawn only while the tunnel is connected; renderTunnel sets its visibility.
constexpr AnchorPlace kShield{0, -0.32, 0.80, 0.25};
// The fourth field is left empty; the card's height is requested separately, from kCardHeight, in
// the constructor.
constexpr AnchorPlace kServerCard{0, -0.8378, 1.0, {}};
// Between the card and the circle.
constexpr AnchorPlace kServerProblem{0, -0.66};
// Mirrored either side of the centre at the same height; the texts come from downloadLabel and
// uploadLabel.
constexpr AnchorPlace kDownloadLabel{-0.7, 0.3};
constexpr AnchorPlace kUploadLabel{0.7, 0.3};
// The session figures, the state label and the button, top to bottom.  The figures keep their
// room while hidden, so that the button never moves; the anchor puts the button where it sat
// before they were there.
constexpr AnchorPlace kConnectBlock{0, 0.67};
// Below the connect block, near the foot of the area.
constexpr AnchorPlace kMenuButton{0, 0.9};

// Sizes in pixels: the card's height request and side margins, and the sizes passed to the image
// buttons and the top bar.
constexpr int kCardHeight = 50;
constexpr int kCardInset = 16;
constexpr int kConnectSize = 110;
constexpr int kConnectElevation = 8;
constexpr int kUserButtonSize = 32;
constexpr int kUserButtonElevation = 4;
constexpr int kTopBarHeight = 56;

// The controller's notices quote OpenVPN's own lines: twice the usual time to read them.
constexpr std::chrono::milliseconds kTunnelNoticeTime = 2 * WindowLayers::kNoticeTime;
// The duration is redrawn this long after the second it shows has begun, so that a timer
// that fires a little early still finds the new second.
constexpr std::chrono::milliseconds kTickMargin{15};

// Every rule is scoped under velmora-main, which the constructor adds to the screen. "tnum" gives
// each digit the same width, so the ticking duration and traffic figures do not shift sideways.
constexpr const char* kCss = R"css(
.velmora-main .velmora-state { font-size: 18px; font-weight: 700; letter-spacing: 2px; }
.velmora-main .velmora-speed { font-size: 16px; font-weight: 600; }
.velmora-main .velmora-session-time {
  font-size: 22px; font-weight: 600; letter-spacing: 1px; font-feature-settings: "tnum";
}
.velmora-main .velmora-session-data {
  font-size: 14px; color: rgba(255, 255, 255, 0.85); font-feature-settings: "tnum";
}
.velmora-main .velmora-menu { font-size: 16px; font-weight: 600; padding: 6px 24px; }
.velmora-main .velmora-server-problem { font-size: 14px; font-weight: 600; }
.velmora-main .velmora-choose-server { font-weight: 700; padding: 2px 12px; }
)css";

// Adds the stylesheet to the default screen once per process; the static flag keeps later
// MainScreen instances from stacking the same provider again.
void installCss() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kCss);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The big button's action; the view model decides between connecting and disconnecting.
void clickConnect(ProviderContainer& container) {
  // The lambda has no captures and takes the view model as a parameter: a coroutine's parameters
  // live in its frame, while a capture would die with the temporary lambda. The shared pointer
  // keeps the view model alive until onConnectClicked finishes.
  auto viewModel = container.notifier(mainViewModelProvider);
  spawn([](std::shared_ptr<MainViewModel> vm) -> Task<void> { co_await vm->onConnectClicked(); }(
                                                  std::move(viewModel)),
        "onConnectClicked");
}

}  // namespace

// Any method other than pkexec, including an empty or unknown one, gives sudo.
CommandExecutorPtr MainScreen::executorFor(const std::string& privilegeMethod,
                                           const std::string& password) {
  if (privilegeMethod == LinuxSystemSettings::kPkexec) return std::make_shared<PkexecExecutor>();
  return std::make_shared<SudoExecutor>(password);
}

// Builds the widget tree, then wires the providers. The render calls at the end draw the state
// present at construction; the listeners cover later changes.
MainScreen::MainScreen(ProviderContainer& container, Router& router)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      router_(router),
      card_(container.read(imageCacheProvider)),
      connectButton_(container.read(imageCacheProvider), "assets/images/main_button_connect.png",
                     kConnectSize, kConnectElevation, [this] { _onConnectClicked(); }) {
  installCss();
  get_style_context()->add_class("velmora-main");

  topBar_.get_style_context()->add_class("velmora-appbar");
  topBar_.set_size_request(-1, kTopBarHeight);
  profileSlot_.set_valign(Gtk::ALIGN_CENTER);
  topBar_.set_center_widget(profileSlot_);
  pack_start(topBar_, Gtk::PACK_SHRINK);

  card_.set_size_request(-1, kCardHeight);
  card_.set_margin_start(kCardInset);
  card_.set_margin_end(kCardInset);
  // The card and the choose-server button both lead to the server list.
  card_.signal_clicked().connect([this] { router_.push(routes::kChooseServer); });

  download_.get_style_context()->add_class("velmora-speed");
  upload_.get_style_context()->add_class("velmora-speed");

  sessionDuration_.get_style_context()->add_class("velmora-session-time");
  sessionDuration_.get_accessible()->set_description("How long the VPN connection has been up");
  sessionTraffic_.get_style_context()->add_class("velmora-session-data");
  sessionTraffic_.get_accessible()->set_description("Data moved through the VPN connection");
  sessionBlock_.pack_start(sessionDuration_, Gtk::PACK_SHRINK);
  sessionBlock_.pack_start(sessionTraffic_, Gtk::PACK_SHRINK);

  stateLabel_.get_style_context()->add_class("velmora-state");
  connectButton_.get_accessible()->set_name("Connect");
  connectButton_.set_tooltip_text("Connect");
  connectButton_.set_halign(Gtk::ALIGN_CENTER);
  // stateRows_ keeps the session figures 6 px above the label, while the connect block's 12 px
  // spacing separates that unit from the button.
  stateRows_.pack_start(sessionBlock_, Gtk::PACK_SHRINK);
  stateRows_.pack_start(stateLabel_, Gtk::PACK_SHRINK);
  connectBlock_.pack_start(stateRows_, Gtk::PACK_SHRINK);
  connectBlock_.pack_start(connectButton_, Gtk::PACK_SHRINK);

  serverProblemText_.get_style_context()->add_class("velmora-server-problem");
  serverProblemText_.set_line_wrap(true);
  // Wraps the failure text at about 48 characters so it stays narrow under the card.
  serverProblemText_.set_max_width_chars(48);
  chooseServer_.get_style_context()->add_class("velmora-choose-server");
  chooseServer_.get_accessible()->set_name("Choose a server");
  chooseServer_.signal_clicked().connect([this] { router_.push(routes::kChooseServer); });
  serverProblem_.pack_start(serverProblemText_, Gtk::PACK_SHRINK);
  serverProblem_.pack_start(chooseServer_, Gtk::PACK_SHRINK);

  menuButton_.set_relief(Gtk::RELIEF_NONE);
  menuButton_.get_style_context()->add_class("velmora-menu");
  // Captures the container, not the screen, so the menu opens against the container.
  menuButton_.signal_clicked().connect([&container] { openMainMenu(container); });

  // Placement order is the stacking order, bottom to top. Only the circle and the shield pass true
  // as the third argument.
  layers_.place(circle_, kBackgroundCircle, true);
  layers_.place(shield_, kShield, true);
  layers_.place(card_, kServerCard);
  layers_.place(serverProblem_, kServerProblem);
  layers_.place(download_, kDownloadLabel);
  layers_.place(upload_, kUploadLabel);
  layers_.place(connectBlock_, kConnectBlock);
  layers_.place(menuButton_, kMenuButton);
  pack_start(layers_, Gtk::PACK_EXPAND_WIDGET);
  // show_all runs before the no-show-all flags, so every child is shown once. After that, a
  // show_all on an ancestor no longer reveals the shield, connect block or server problem; the
  // render methods control those.
  show_all();
  // Shown and hidden by the tunnel state from now on.
  shield_.set_no_show_all(true);
  connectBlock_.set_no_show_all(true);
  serverProblem_.set_no_show_all(true);
  serverProblem_.hide();
  // Unmapped, not hidden: it keeps its room in the connect block.
  sessionBlock_.set_child_visible(false);
  // The duration ticks only while someone can see it.
  signal_map().connect([this] { renderSession(); });
  // Removes the pending timeout while the screen is off the display; mapping it again restarts the
  // tick through renderSession.
  signal_unmap().connect([this] { stopSessionTick(); });

  // Settings first, then the main view model; neither handler runs for the current state.
  systemSettingsSubscription_ = container_.listen(
      systemSettingsProvider,
      [&container](const AsyncValue<SystemSettingsPtr>&) { _followPrivilegeMethod(container); });
  // Loading and error values are ignored. Each data value spawns its own _handleMainState task,
  // which takes a copy of the state.
  mainViewModelSubscription_ = container_.listen(
      mainViewModelProvider, [&container](const AsyncValue<MainScreenState>& next) {
        if (!next.hasData()) return;
        spawn(_handleMainState(container, next.requireValue()), "mainViewModelSubscription");
      });

  statusWatch_ = container_.listen(vpnStatusProvider,
                                   [this](const AsyncValue<VpnStatePtr>&) { renderTunnel(); });
  // The renders run in this order. A click deferred during loading is answered once loading ends.
  // The flag is reset before renderServerProblem runs, so the "Looking for a server" text goes
  // away.
  mainWatch_ =
      container_.listen(mainViewModelProvider, [this](const AsyncValue<MainScreenState>& main) {
        renderTunnel();
        renderCard();
        if (connectOnceLoaded_ && !main.isLoading()) {
          connectOnceLoaded_ = false;
          _onConnectClicked();
        }
        renderServerProblem();
      });
  profileWatch_ = container_.listen(
      profileProvider,
      [this](const AsyncValue<std::optional<VpnUserProfileDto>>&) { renderProfile(); });
  sessionWatch_ = container_.listen(tunnelSessionProvider,
                                    [this](const AsyncValue<TunnelSession>&) { renderSession(); });
  noticeWatch_ =
      container_.listen(tunnelNoticeProvider, [this](const AsyncValue<std::string>& notice) {
        // Only data values reach the notice bar, and valueOrNull is dereferenced only after
        // hasData.
        if (!notice.hasData()) return;
        container_.read(windowLayersProvider)
            ->showNotice(*notice.valueOrNull(), {}, {}, kTunnelNoticeTime);
      });
  // From here on the tunnel's changes also reach the desktop's notifications.
  container_.read(tunnelNotificationsProvider);
  // Draws the current state once; from here on the listeners above redraw.
  renderTunnel();
  renderCard();
  renderServerProblem();
  renderProfile();
}

// Stops the timer first, because its callback dereferences this. Then it cancels every
// subscription, so no listener that captured this runs on a destroyed screen.
MainScreen::~MainScreen() {
  stopSessionTick();
  noticeWatch_.cancel();
  sessionWatch_.cancel();
  profileWatch_.cancel();
  mainWatch_.cancel();
  statusWatch_.cancel();
  mainViewModelSubscription_.cancel();
  systemSettingsSubscription_.cancel();
}

// A status without data, loading or failed, counts as no state: the connect block hides and both
// speeds read "0.0". The speeds come from the view model's server and are shown only while
// connected.
void MainScreen::renderTunnel() {
  const AsyncValue<VpnStatePtr> status = container_.read(vpnStatusProvider);
  const VpnState* state = status.hasData() ? status.valueOrNull()->get() : nullptr;
  const bool connected = state && state->is(VpnState::Kind::kConnected);
  shield_.set_visible(connected);
  connectBlock_.set_visible(state != nullptr);
  if (state) stateLabel_.set_text(tunnelStateLabel(*state));

  double down = 0, up = 0;
  if (connected) {
    const AsyncValue<MainScreenState> main = container_.read(mainViewModelProvider);
    if (const MainScreenState* s = main.valueOrNull(); s && s->server) {
      down = s->server->downloadSpeed;
      up = s->server->uploadSpeed;
    }
  }
  download_.set_text(downloadLabel(down));
  upload_.set_text(uploadLabel(up));
  // Keeps the session figures in step with the state just drawn.
  renderSession();
}

void MainScreen::renderSession() {
  // The state shown decides; the figures are the controller's latest, which it drops as soon
  // as the tunnel goes down, even before that state has reached this screen.
  const AsyncValue<VpnStatePtr> status = container_.read(vpnStatusProvider);
  const VpnState* state = status.hasData() ? status.valueOrNull()->get() : nullptr;
  std::optional<TunnelSession> session;
  if (state && state->is(VpnState::Kind::kConnected)) {
    session = container_.read(vpnControllerProvider)->session();
  }
  // Compares first, so the child visibility is set only when it changes.
  if (sessionBlock_.get_child_visible() != session.has_value()) {
    sessionBlock_.set_child_visible(session.has_value());
  }
  if (!session) {
    stopSessionTick();
    return;
  }
  // Example: an elapsed 65.4 s floors to 65 s and reads "00:01:05". The 0.4 s remainder goes to
  // scheduleSessionTick, so the next redraw lands just after 66 s.
  const auto elapsed = std::chrono::system_clock::now() - session->connectedSince;
  const auto whole = std::chrono::floor<std::chrono::seconds>(elapsed);
  const std::string duration = sessionDuration(whole);
  // The label and its accessible name change only when the text does, so a redraw within the same
  // second leaves them untouched.
  if (sessionDuration_.get_text() != duration) {
    sessionDuration_.set_text(duration);
    sessionDuration_.get_accessible()->set_name(sessionDurationDescription(whole));
  }
  const std::string traffic = sessionTraffic(session->bytesIn, session->bytesOut);
  if (sessionTraffic_.get_text() != traffic) {
    sessionTraffic_.set_text(traffic);
    sessionTraffic_.get_accessible()->set_name(
        sessionTrafficDescription(session->bytesIn, session->bytesOut));
  }
  // An unmapped screen gets no once-a-second redraw; the map signal restarts it.
  if (get_mapped()) {
    scheduleSessionTick(elapsed - whole);
  } else {
    stopSessionTick();
  }
}

// Always cancels any pending tick first, so at most one timeout is ever scheduled.
void MainScreen::scheduleSessionTick(std::chrono::system_clock::duration intoSecond) {
  stopSessionTick();
  // A clock that went back gives a negative time, shown as zero until it has caught up.
  if (intoSecond < intoSecond.zero()) intoSecond = intoSecond.zero();
  // Example: 400 ms into the second gives 1000 - 400 + 15 = 615 ms. A remainder of zero waits 1015
  // ms.
  const auto wait = std::chrono::seconds(1) -
                    std::chrono::duration_cast<std::chrono::milliseconds>(intoSecond) + kTickMargin;
  // The source carries this with no destroy notify; stopSessionTick, called on unmap and in the
  // destructor, removes it.
  sessionTick_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainScreen*>(data);
        self->sessionTick_ = 0;  // this source ends with this call
        self->renderSession();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void MainScreen::stopSessionTick() {
  // std::exchange zeroes the stored id before the source is removed, so the same id is never
  // removed twice.
  if (sessionTick_ != 0) g_source_remove(std::exchange(sessionTick_, 0));
}

void MainScreen::renderCard() {
  // While loading or failed, the last state the view model held.
  const AsyncValue<MainScreenState> main = container_.read(mainViewModelProvider);
  const MainScreenState* state = main.valueOrNull();
  // With no server yet, the card shows "Unknown", the placeholder country image and the dash for
  // ping.
  if (state == nullptr || state->server == nullptr) {
    card_.update("Unknown", kCountryPlaceholder, kNoPing);
  } else {
    const VpnServer& server = *state->server;
    // The ping is shown in whole milliseconds: a ping of 42 reads "42ms".
    card_.update(server.country, server.iconUrl, std::to_string(server.ping) + "ms");
  }
  card_.get_accessible()->set_name(card_.title() + " " + card_.trailing());
}

void MainScreen::renderServerProblem() {
  const AsyncValue<MainScreenState> main = container_.read(mainViewModelProvider);
  std::optional<std::string> text;
  // The failure text shows only when loading failed with no earlier value left. A failure that
  // still holds an old value keeps the card on the old server instead.
  if (main.hasError() && !main.hasValue()) {
    text = noServerReason(main.errorOrNull());
  } else if (connectOnceLoaded_) {
    text = "Looking for a server\u2026";
  }
  serverProblem_.set_visible(text.has_value());
  if (!text) return;
  serverProblemText_.set_text(*text);
  serverProblemText_.show();
  // Only a failure needs the way to the list; a load under way answers the click itself.
  chooseServer_.set_visible(main.hasError());
}

// There are three outcomes. With a server, the view model connects or disconnects. While loading,
// the click is remembered and answered by mainWatch_ when loading ends. Otherwise the router opens
// the server list.
void MainScreen::_onConnectClicked() {
  auto viewModel = container_.notifier(mainViewModelProvider);
  if (!viewModel->lacksServerToConnect()) {
    clickConnect(container_);
    return;
  }
  if (container_.read(mainViewModelProvider).isLoading()) {
    connectOnceLoaded_ = true;
    renderServerProblem();
    return;
  }
  // Nothing to connect to: the list is where a server is chosen.
  router_.push(routes::kChooseServer);
}

// profileShown_ keeps the spinner and the sign-in button from being rebuilt on repeated
// notifications. A profile value rebuilds the menu every time, so the menu reflects the latest
// data.
void MainScreen::renderProfile() {
  const auto profile = container_.read(profileProvider);
  if (profile.isLoading()) {
    if (profileShown_ == "loading") return;
    profileShown_ = "loading";
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(kUserButtonSize, kUserButtonSize);
    spinner->get_accessible()->set_name("Loading profile");
    spinner->start();
    setProfileControl(spinner);
    return;
  }
  const std::optional<VpnUserProfileDto>* value =
      profile.hasData() ? profile.valueOrNull() : nullptr;
  // A failed load counts as signed out, the same as a value that holds no profile.
  if (value == nullptr || !value->has_value()) {
    if (profileShown_ == "signed out") return;
    profileShown_ = "signed out";
    // The local reference binds to the container itself, so the button's lambda captures the
    // container rather than the screen.
    ProviderContainer& container = container_;
    auto* button = Gtk::make_managed<CircularImageButton>(
        container_.read(imageCacheProvider), "assets/images/user_circle.png", kUserButtonSize,
        kUserButtonElevation, [&container] { showAuthDialog(container); });
    button->get_accessible()->set_name("Sign in");
    button->set_tooltip_text("Sign in");
    setProfileControl(button);
    return;
  }
  profileShown_ = "profile";
  setProfileControl(makeProfileMenu(container_, **value));
}

// Only one control sits in the slot at a time; the previous one is removed before the new one is
// packed.
void MainScreen::setProfileControl(Gtk::Widget* control) {
  if (profileControl_) profileSlot_.remove(*profileControl_);
  profileControl_ = control;
  profileSlot_.pack_start(*control, Gtk::PACK_SHRINK);
  control->show_all();
}

// Runs on every settings change. Settings without data, or settings that are not Linux settings,
// leave the executor alone. Otherwise the executor is rebuilt from the current method with an
// empty password.
void MainScreen::_followPrivilegeMethod(ProviderContainer& container) {
  const AsyncValue<SystemSettingsPtr> settings = container.read(systemSettingsProvider);
  if (!settings.hasData()) return;
  const auto* linux = dynamic_cast<const LinuxSystemSettings*>(settings.valueOrNull()->get());
  if (linux == nullptr) return;
  // A password entered earlier is dropped: the method decides afresh.
  container.read(vpnControllerProvider)->setExecutor(executorFor(linux->privilegeMethod(), ""));
}

// Only a VpnError status does anything. An operation-not-permitted error asks for the password and
// retries the connection; any other error goes to the error presentation.
Task<void> MainScreen::_handleMainState(ProviderContainer& container, MainScreenState state) {
  const VpnError* error = asVpnError(state.vpnStatus);
  if (error == nullptr) co_return;
  if (!error->errorIs<VpnOperationNotPermittedException>()) {
    showError(container, error->error(), error->message());
    co_return;
  }
  std::optional<std::string> password = co_await showPasswordDialog(container);
  // A text of blanks counts as entered; only an empty one or Cancel stops here.
  if (!password || password->empty()) co_return;
  // The controller and settings are read after the dialog closes, so the executor follows the
  // method in force at that moment.
  VpnControllerPtr controller = container.read(vpnControllerProvider);
  const AsyncValue<SystemSettingsPtr> settings = container.read(systemSettingsProvider);
  const SystemSettingsPtr* current = settings.valueOrNull();
  // Without Linux settings the password goes unused, and the retry runs with the current executor.
  if (const auto* linux =
          current ? dynamic_cast<const LinuxSystemSettings*>(current->get()) : nullptr) {
    controller->setExecutor(executorFor(linux->privilegeMethod(), *password));
  }
  // Wipes the local password text. explicit_bzero is not dropped by the optimiser as a dead store.
  explicit_bzero(password->data(), password->size());
  // The retry runs after this handler is complete.
  co_await nextIteration();
  // The view model decides again, from its state at this point, whether to connect or disconnect.
  clickConnect(container);
}

}  // namespace velmora
