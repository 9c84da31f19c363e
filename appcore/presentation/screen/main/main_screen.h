// The main screen "/main": the current-server card, the advertised speeds, the live session
// (the tunnel's age and the data moved through it, while connected), the connect block and
// the menu button over the gradient, the profile control in the top bar.  The controller's
// notices go to the window's notice bar.  It also asks
// for the administrator password when elevation is refused, hands other tunnel failures to
// the error presentation, and keeps the controller's executor in line with the privilege
// method.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <optional>
#include <string>

#include "appcore/domain/command/command_executor.h"
#include "appcore/platform/async/broadcast_stream.h"
#include "appcore/platform/async/task.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"
#include "appcore/presentation/entity/main_screen_state.h"
#include "appcore/presentation/screen/main/asset_picture.h"
#include "appcore/presentation/widget/anchor_layout.h"
#include "appcore/presentation/widget/card_widget.h"
#include "appcore/presentation/widget/circular_image_button.h"

namespace velmora {

class MainScreen : public Gtk::Box {
 public:
  static constexpr const char* kCountryPlaceholder = "assets/images/country_unknown.svg";
  // The card's ping while the view model holds no server yet.
  static constexpr const char* kNoPing = "\u2014";

  MainScreen(ProviderContainer& container, Router& router);
  ~MainScreen() override;

  // The executor a privilege method asks for: pkexec, or sudo with this password.
  static CommandExecutorPtr executorFor(const std::string& privilegeMethod,
                                        const std::string& password);

  // What tests and the accessibility tree look at.
  CardWidget& serverCard() { return card_; }
  Gtk::Label& downloadSpeed() { return download_; }
  Gtk::Label& uploadSpeed() { return upload_; }
  Gtk::Widget& shield() { return shield_; }
  Gtk::Widget& connectBlock() { return connectBlock_; }
  Gtk::Label& stateLabel() { return stateLabel_; }
  // Above the state label, drawn only while the tunnel is connected (it keeps its room
  // otherwise): how long the tunnel has been up, and the data received and sent through it.
  Gtk::Widget& sessionBlock() { return sessionBlock_; }
  Gtk::Label& sessionDurationLabel() { return sessionDuration_; }
  Gtk::Label& sessionTrafficLabel() { return sessionTraffic_; }
  bool sessionShown() { return sessionBlock_.get_child_visible() && sessionBlock_.get_mapped(); }
  // Whether the once-a-second redraw of the duration is scheduled.
  bool sessionTicking() const { return sessionTick_ != 0; }
  Gtk::Button& connectButton() { return connectButton_; }
  Gtk::Button& menuButton() { return menuButton_; }
  // Below the card while there is no server to connect to: why, and the way to the list.
  Gtk::Widget& serverProblem() { return serverProblem_; }
  Gtk::Label& serverProblemText() { return serverProblemText_; }
  Gtk::Button& chooseServerButton() { return chooseServer_; }
  // The control in the centre of the top bar, or nullptr.
  Gtk::Widget* profileControl() { return profileControl_; }

 private:
  void renderTunnel();
  // The session figures from the controller's latest session; keeps the tick in step.
  void renderSession();
  // Schedules the next redraw for the moment the shown duration changes.
  void scheduleSessionTick(std::chrono::system_clock::duration intoSecond);
  void stopSessionTick();
  void renderCard();
  void renderServerProblem();
  void renderProfile();
  // The big button: connect or disconnect, or, without a server, the way to the server list.
  void _onConnectClicked();
  void setProfileControl(Gtk::Widget* control);

  // The two handlers of the screen's subscriptions.
  static void _followPrivilegeMethod(ProviderContainer& container);
  static Task<void> _handleMainState(ProviderContainer& container, MainScreenState state);

  ProviderContainer& container_;
  Router& router_;

  Gtk::Box topBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box profileSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Widget* profileControl_ = nullptr;
  AnchorLayout layers_;
  AssetPicture circle_{"assets/images/main_circle.svg"};
  AssetPicture shield_{"assets/images/main/shield_2.png"};
  CardWidget card_;
  Gtk::Label download_;
  Gtk::Label upload_;
  Gtk::Box connectBlock_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label stateLabel_;
  // The session figures close above the state label, a unit of the connect block.
  Gtk::Box stateRows_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box sessionBlock_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label sessionDuration_;
  Gtk::Label sessionTraffic_;
  guint sessionTick_ = 0;
  CircularImageButton connectButton_;
  Gtk::Button menuButton_{"Menu"};
  Gtk::Box serverProblem_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label serverProblemText_;
  Gtk::Button chooseServer_{"Choose a server"};
  std::string profileShown_;
  // A click came while the server was still loading: it is answered once it has loaded.
  bool connectOnceLoaded_ = false;

  Subscription systemSettingsSubscription_;
  Subscription mainViewModelSubscription_;
  // What the layout draws from.
  Subscription statusWatch_;
  Subscription mainWatch_;
  Subscription profileWatch_;
  Subscription sessionWatch_;
  Subscription noticeWatch_;
};

}  // namespace velmora
