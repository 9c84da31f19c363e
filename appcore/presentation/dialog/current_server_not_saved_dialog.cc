// The message names both servers by country and address, as the list shows them.
#include "appcore/presentation/dialog/current_server_not_saved_dialog.h"

#include "appcore/di/tunnel_providers.h"
#include "appcore/presentation/dialog/error_presentation.h"
#include "appcore/util/log_line.h"

namespace velmora {

namespace {
std::string named(const VpnServer& server) {
  return server.country + " (" + server.ip + ")";
}
}  // namespace

std::string currentServerNotSavedText(const VpnServer& wanted, const VpnServer* previous,
                                      ServerOrigin origin) {
  std::string text =
      origin == ServerOrigin::bought
          ? named(wanted) + " is bought, but could not be saved as the current server."
          : "Could not save " + named(wanted) + " as the current server.";
  // The same server again (or none known) has no other name to give.
  const bool other =
      previous != nullptr && !(previous->id == wanted.id && previous->ip == wanted.ip);
  return text + (other ? " " + named(*previous) + " stays the current server."
                       : " The current server stays as it was.");
}

void showCurrentServerNotSaved(ProviderContainer& container, const VpnServer& wanted,
                               const std::string& reason, ServerOrigin origin) {
  logLine("showCurrentServerNotSaved: " + reason);
  // Read only when the main screen built it: reading must not start the tunnel machinery.
  VpnServerPtr previous;
  if (container.exists(mainViewModelProvider)) {
    AsyncValue<MainScreenState> main = container.read(mainViewModelProvider);
    if (const MainScreenState* state = main.valueOrNull()) previous = state->server;
  }
  showErrorDialog(container, currentServerNotSavedText(wanted, previous.get(), origin), reason);
}

}  // namespace velmora
