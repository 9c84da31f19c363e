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

 private:
  Subscription statusSubscription_;
};

}  // namespace velmora
