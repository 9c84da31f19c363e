// Builds the six routes, each a screen built on the run's provider container.
#include "appcore/presentation/navigation/app_router.h"

#include <stdexcept>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/presentation/screen/about/about_screen.h"
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"
#include "appcore/presentation/screen/main/main_screen.h"
#include "appcore/presentation/screen/settings/settings_screen.h"
#include "appcore/presentation/screen/splash/splash_screen.h"

namespace velmora {

// Each builder captures the container by reference, so the container must outlive the returned
// router and every screen built from it. Each builder passes the Router it is given on to its
// screen.
std::shared_ptr<Router> makeAppRouter(ProviderContainer& container) {
  std::map<std::string, Router::PageBuilder> table = {
      {routes::kSplash,
       [&container](Router& r, const Router::Extra&) {
         return std::make_unique<SplashScreen>(container, r);
       }},
      {routes::kMain,
       [&container](Router& r, const Router::Extra&) {
         return std::make_unique<MainScreen>(container, r);
       }},
      {routes::kChooseServer,
       [&container](Router& r, const Router::Extra&) {
         return std::make_unique<ChooseServerScreen>(container, r);
       }},
      {routes::kSettings,
       [&container](Router& r, const Router::Extra&) {
         return std::make_unique<SettingsScreen>(container, r);
       }},
      {routes::kAbout,
       [&container](Router& r, const Router::Extra&) {
         return std::make_unique<AboutScreen>(container, r);
       }},
      {routes::kBuyServer,
       [&container](Router& r, const Router::Extra& extra) {
         // The server to buy travels with the navigation; anything else is a programming error.
         const auto* server = std::any_cast<VpnServerPtr>(&extra);
         // Two cases end here. An extra holding some other type makes any_cast return null. An
         // extra holding an empty VpnServerPtr passes the cast but leaves nothing to buy.
         if (server == nullptr || *server == nullptr) {
           throw std::logic_error("/buy_server needs the VpnServer to buy as its extra value");
         }
         // The screen receives the server the navigation carried, dereferenced from the any once
         // the checks above pass.
         return std::make_unique<BuyServerScreen>(container, r, *server);
       }},
  };
  // kSplash is the start location, so "/", the splash screen, is the first page the router is set
  // up with.
  return std::make_shared<Router>(std::move(table), routes::kSplash);
}

}  // namespace velmora
