// Main menu entries and their addresses.
#include "appcore/presentation/screen/main/main_menu.h"

#include "appcore/di/app_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/util/navigation_utils.h"
#include "velmora/build_config.h"

namespace velmora {

namespace {
void openInBrowser(const std::string& url) {
  spawn(NavigationUtils::openBrowser(url), "openBrowser");
}

// The id of the server the main screen shows, or -1 while the main view model has no state.
// Nothing is built here: before the main screen exists there is no state to take.
int64_t shownServerId(ProviderContainer& container) {
  if (!container.exists(mainViewModelProvider)) return -1;
  AsyncValue<MainScreenState> state = container.read(mainViewModelProvider);
  const MainScreenState* value = state.valueOrNull();
  return value != nullptr && value->server ? value->server->id : -1;
}

VpnStatePtr shownVpnState(ProviderContainer& container) {
  if (!container.exists(vpnStatusProvider)) return nullptr;
  AsyncValue<VpnStatePtr> state = container.read(vpnStatusProvider);
  return state.valueOrNull() != nullptr ? *state.valueOrNull() : nullptr;
}
}  // namespace

std::string sitePage(const std::string& site, const std::string& pathAndQuery) {
  std::string base = site;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + pathAndQuery;
}

std::string newsUrl() {
  return sitePage(build::kNewsSiteUrl, "/?utm_source=linux_app&app=velmora");
}

std::string speedtestUrl(int64_t serverId, const std::string& stateName) {
  return sitePage(build::kSpeedtestSiteUrl,
                  "/example-singleServer-progressBar.html?vpn_server_id=") +
         std::to_string(serverId) + "&vpn_state=" + stateName + "&utm_source=linux_app";
}

std::string vpnStateName(const VpnStatePtr& state) {
  if (!state) return "Null";
  // The error state's text form carries its message; the name is the type's alone.
  return state->is(VpnState::Kind::kError) ? "VpnError" : state->toString();
}

std::vector<MenuItem> mainMenuItems(ProviderContainer& container) {
  ProviderContainer* c = &container;
  return {
      {"News", "application-rss+xml-symbolic", [] { openInBrowser(newsUrl()); }},
      {"Speedtest", "power-profile-performance-symbolic",
       [c] { openInBrowser(speedtestUrl(shownServerId(*c), vpnStateName(shownVpnState(*c)))); }},
      {"Settings", "emblem-system-symbolic",
       [c] { c->read(routerProvider)->push(routes::kSettings); }},
      {"About", "help-about-symbolic", [c] { c->read(routerProvider)->push(routes::kAbout); }},
  };
}

void openMainMenu(ProviderContainer& container) {
  showMenuSheet(container, mainMenuItems(container));
}

}  // namespace velmora
