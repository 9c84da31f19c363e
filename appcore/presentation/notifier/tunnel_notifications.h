// Tells the user by a desktop notification when the tunnel comes up, when they ended it, and
// when it dropped on its own, unless they are looking at the window anyway.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/desktop/desktop_notifications.h"

namespace velmora {

class TunnelNotifications {
 public:
  using Send = std::function<void(const DesktopNotice&)>;
  using WindowActive = std::function<bool()>;

  TunnelNotifications(Send send, WindowActive windowActive);

  // Each state the controller publishes, with the country of the current server (empty when
  // unknown).  The first state of a run only sets the scene: it is no news.
  void onState(const VpnStatePtr& state, const std::string& country);

  // What a change from one state to the next announces, if anything.
  static std::optional<DesktopNotice> noticeFor(const VpnStatePtr& previous,
                                                const VpnStatePtr& next,
                                                const std::string& country);

 private:
  Send send_;
  WindowActive windowActive_;
  VpnStatePtr previous_;
};

}  // namespace velmora
