// Wiring of the tunnel's notifications to the controller's states and the desktop.
#include "appcore/di/desktop_providers.h"

#include "appcore/di/tunnel_providers.h"
#include "velmora/build_config.h"

namespace velmora {

const Provider<std::shared_ptr<TunnelNotifications>> tunnelNotificationsProvider(
    "tunnelNotificationsProvider", [](Ref& ref) {
      // Notices go to the desktop under the tag "tunnel" with the build's application id;
      // applicationWindowActive is handed to TunnelNotifications to consult.
      auto notifications = std::make_shared<TunnelNotifications>(
          [](const DesktopNotice& notice) {
            sendDesktopNotification("tunnel", notice, build::kAppId);
          },
          applicationWindowActive);
      ProviderContainer& container = ref.container();
      // Loading and error states are skipped. The country comes only from a main view model that
      // already exists, so a state change never builds that model; otherwise it is passed empty.
      ref.listen(vpnStatusProvider, [notifications, &container](const AsyncValue<VpnStatePtr>& v) {
        const VpnStatePtr* state = v.valueOrNull();
        if (state == nullptr) return;
        std::string country;
        if (container.exists(mainViewModelProvider)) {
          const auto main = container.read(mainViewModelProvider);
          if (const MainScreenState* s = main.valueOrNull(); s && s->server) {
            country = s->server->country;
          }
        }
        notifications->onState(*state, country);
      });
      return notifications;
    });

}  // namespace velmora
