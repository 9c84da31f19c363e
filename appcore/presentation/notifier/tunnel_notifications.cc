// Which tunnel changes are worth a notification.
#include "appcore/presentation/notifier/tunnel_notifications.h"

namespace velmora {

TunnelNotifications::TunnelNotifications(Send send, WindowActive windowActive)
    : send_(std::move(send)), windowActive_(std::move(windowActive)) {}

std::optional<DesktopNotice> TunnelNotifications::noticeFor(const VpnStatePtr& previous,
                                                            const VpnStatePtr& next,
                                                            const std::string& country) {
  using Kind = VpnState::Kind;
  // With no previous state (the first onState of a run) or a repeat of the same kind, nothing is
  // announced.
  if (!previous || !next || previous->kind() == next->kind()) return std::nullopt;
  if (next->is(Kind::kConnected)) {
    // Any change into connected notifies, whatever came before. An empty country gives just
    // "Connected".
    return DesktopNotice{country.empty() ? "Connected" : "Connected to " + country, {}};
  }
  // Only a disconnect reached through disconnecting counts as one the user asked for.
  if (next->is(Kind::kDisconnected) && previous->is(Kind::kDisconnecting)) {
    return DesktopNotice{"Disconnected", {}};
  }
  // Straight from connected to stopped or failed: nobody asked for it.
  const bool wasUp = previous->is(Kind::kConnected) || previous->is(Kind::kReconnecting);
  if (wasUp && (next->is(Kind::kDisconnected) || next->is(Kind::kError))) {
    std::string reason = "OpenVPN has stopped.";
    // The reason goes in this order: the error's non-empty message, else its described error, else
    // the default text.
    if (const VpnError* error = asVpnError(next)) {
      if (error->message() && !error->message()->empty()) {
        reason = *error->message();
      } else if (error->error()) {
        reason = describeError(error->error());
      }
    }
    return DesktopNotice{"Connection lost", reason};
  }
  return std::nullopt;
}

void TunnelNotifications::onState(const VpnStatePtr& state, const std::string& country) {
  auto notice = noticeFor(previous_, state, country);
  // Stored even when nothing is sent, so the next state is compared with the latest one.
  previous_ = state;
  // A missing windowActive callback counts as an inactive window, so the notice is sent.
  if (notice && !(windowActive_ && windowActive_())) send_(*notice);
}

}  // namespace velmora
