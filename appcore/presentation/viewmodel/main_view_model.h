// The main screen's view model: the current server, the tunnel state copied from the
// controller, and the one big button (connect or disconnect).
#pragma once

#include "appcore/domain/vpn/vpn_controller.h"
#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/entity/main_screen_state.h"

namespace velmora {

class MainViewModel : public AsyncNotifier<MainScreenState> {
 public:
  Task<MainScreenState> build() override;
  // Decided by the controller's own state: stop a running or starting tunnel (or retry a
  // refused stop), connect otherwise.  Completes once the operation has been started.
  Task<void> onConnectClicked();
  // Download, normalise and start; a failure becomes VpnError in this state only.
  Task<void> connectToVpn(VpnControllerPtr controller);
  // A click would connect, but there is no server to connect to: none is loaded yet, or none
  // could be found.
  bool lacksServerToConnect();
  // Goes on with a connect that was interrupted (the user had to sign in again), unless the
  // tunnel is meanwhile running or starting.
  Task<void> resumeConnect();

 private:
  Subscription statusSubscription_;
};

}  // namespace velmora
