// Providers of the desktop integration: the tunnel's notifications, alive from the first read
// (the main screen's) for the rest of the run.
#pragma once

#include <memory>

#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/notifier/tunnel_notifications.h"

namespace velmora {

extern const Provider<std::shared_ptr<TunnelNotifications>> tunnelNotificationsProvider;

}  // namespace velmora
