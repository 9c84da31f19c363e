// Tells the user that a chosen or bought server could not be stored as the current server and
// which server stays current: the error dialog, with the store's failure as its details.
#pragma once

#include <string>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

enum class ServerOrigin { chosen, bought };

// The dialog's message; `previous` is the server that stays current, when it is known.
std::string currentServerNotSavedText(const VpnServer& wanted, const VpnServer* previous,
                                      ServerOrigin origin);

// The server that stays current is the one the main screen shows now.
void showCurrentServerNotSaved(ProviderContainer& container, const VpnServer& wanted,
                               const std::string& reason, ServerOrigin origin);

}  // namespace velmora
