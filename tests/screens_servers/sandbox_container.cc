// The sandbox-backed container.
#include "tests/screens_servers/sandbox_container.h"

#include <gtkmm.h>

#include <map>
#include <string>

#include "appcore/data/network/auth_api.h"
#include "appcore/data/network/service_clients.h"
#include "appcore/data/network/vpn_api.h"
#include "appcore/di/app_providers.h"
#include "appcore/di/network_providers.h"
#include "appcore/di/storage_providers.h"
#include "appcore/di/tunnel_providers.h"
#include "appcore/domain/interactor/server/current_vpn_server_entry.h"
#include "appcore/presentation/navigation/app_router.h"
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"

namespace velmora::test {

Task<std::optional<UserToken>> MemoryTokenStore::_read() {
  // Holds the token in memory only, so a read returns whatever was last written.
  co_return token;
}
Task<void> MemoryTokenStore::_write(UserToken t) {
  token = std::move(t);
  co_return;
}
Task<void> MemoryTokenStore::_erase() {
  // Erasing leaves a default-constructed token in place.
  token = UserToken{};
  co_return;
}

Task<MainScreenState> StandInMainViewModel::build() {
  // The tests compare builds before and after a selection or purchase to see whether the main
  // screen read the store again.
  ++builds;
  // The stored current server, as the main screen would show it (nothing while none is stored).
  auto prefs = ref().read(sharedPrefsProvider);
  // Reads the stored current server under the key the app writes; no text gives no server, not an
  // error.
  std::optional<std::string> text = co_await prefs->getString(kCurrentVpnServerKey);
  VpnServerPtr server;
  if (text) server = std::make_shared<const VpnServer>(decodeCurrentVpnServer(*text));
  // The tunnel is always idle and the status always loaded; only the server varies.
  co_return MainScreenState{VpnIdle::instance(), ServerStatus::loaded, server};
}

namespace {

// The routes of the server screens are the app's; the main screen is a plain stand-in.
std::shared_ptr<Router> serverRoutes(ProviderContainer& c) {
  // Route names map to builders; the main route is a shown label, so navigation to it can be
  // observed without a real main screen.
  std::map<std::string, Router::PageBuilder> table = {
      {routes::kMain,
       [](Router&, const Router::Extra&) -> std::unique_ptr<Gtk::Widget> {
         auto label = std::make_unique<Gtk::Label>("main stand-in");
         label->show();
         return label;
       }},
      {routes::kChooseServer,
       [&c](Router& r, const Router::Extra&) {
         return std::make_unique<ChooseServerScreen>(c, r);
       }},
      {routes::kBuyServer,
       [&c](Router& r, const Router::Extra& extra) {
         // The buy route needs a VpnServerPtr as its extra; std::any_cast throws std::bad_any_cast
         // for anything else.
         return std::make_unique<BuyServerScreen>(c, r, std::any_cast<VpnServerPtr>(extra));
       }},
  };
  // The router starts on the main route, so any pushed screen has one screen below it.
  return std::make_shared<Router>(std::move(table), routes::kMain);
}

}  // namespace

std::unique_ptr<ProviderContainer> makeSandboxContainer(SandboxFixture& sandbox,
                                                        std::shared_ptr<UiClock> clock,
                                                        std::shared_ptr<TokenStore> tokens,
                                                        std::shared_ptr<PreferencesStore> prefs) {
  HttpClientSettings settings;
  // The sandbox's CA file is added so that its certificate is accepted; the same settings go to
  // the auth and API clients and, for flags, to the image cache.
  settings.extraCaFile = sandbox.caFile();
  const std::string base = sandbox.baseUrl();
  // Clock, preferences and tokens come from the test, while the router, both APIs, the image cache
  // and the main view model are replaced with sandbox-facing ones.
  return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
      uiClockProvider.overrideWithValue(std::move(clock)),
      sharedPrefsProvider.overrideWithValue(std::move(prefs)),
      tokenStoreProvider.overrideWithValue(std::move(tokens)),
      routerProvider.overrideWith([](Ref& ref) { return serverRoutes(ref.container()); }),
      authApiProvider.overrideWith([settings, base](Ref& ref) -> std::shared_ptr<AuthApi> {
        // Both APIs talk to the sandbox's base URL.
        return std::make_shared<HttpAuthApi>(
            makeAuthClient(ref.watch(requestLoggerProvider), settings).client, base);
      }),
      vpnClientProvider.overrideWith([settings](Ref& ref) {
        return makeApiClient(ref.watch(requestLoggerProvider), ref.watch(tokenStoreProvider),
                             ref.watch(authApiProvider), ref.read(getDeviceInfoInteractorProvider),
                             settings);
      }),
      vpnApiProvider.overrideWith([base](Ref& ref) -> std::shared_ptr<VpnApi> {
        return std::make_shared<HttpVpnApi>(ref.watch(vpnClientProvider).client, base);
      }),
      imageCacheProvider.overrideWith([settings](Ref&) {
        ImageCacheSettings images = ImageCacheSettings::defaults();
        images.extraCaFile = settings.extraCaFile;
        return ImageCache::create(images);
      }),
      mainViewModelProvider.overrideWith([]() -> std::shared_ptr<MainViewModel> {
        return std::make_shared<StandInMainViewModel>();
      }),
  });
}

}  // namespace velmora::test
