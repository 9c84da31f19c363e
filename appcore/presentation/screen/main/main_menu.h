// The "Menu" button's action: the menu sheet with "News", "Speedtest", "Settings" and
// "About", and the web addresses those entries open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appcore/domain/vpn/vpn_state.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/presentation/dialog/menu_sheet.h"

namespace velmora {

// A page of a site given by its address from the build settings: the address without a
// trailing "/", then pathAndQuery.
std::string sitePage(const std::string& site, const std::string& pathAndQuery);

// The news site's root page with the app's query.
std::string newsUrl();
// The speed-test page for a server id and a tunnel state name, joined as they are.
std::string speedtestUrl(int64_t serverId, const std::string& stateName);
// "VpnIdle", ..., "VpnError"; "Null" when no tunnel state is known.
std::string vpnStateName(const VpnStatePtr& state);

// The four entries, in order.  Speedtest takes the server id and the tunnel state that the
// main screen shows when it is clicked.
std::vector<MenuItem> mainMenuItems(ProviderContainer& container);

void openMainMenu(ProviderContainer& container);

}  // namespace velmora
