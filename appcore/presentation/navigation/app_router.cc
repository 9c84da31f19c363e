// Builds the six routes.  Screens that are not in this build yet show a placeholder page.
#include "appcore/presentation/navigation/app_router.h"

#include <stdexcept>

#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/presentation/screen/buy_server/buy_server_screen.h"
#include "appcore/presentation/screen/choose_server/choose_server_screen.h"
#include "appcore/presentation/screen/placeholder_screen.h"

namespace velmora {

std::shared_ptr<Router> makeAppRouter(ProviderContainer& container) {
  (void)container;
  auto placeholder = [](const char* title) {
    return [title](Router& r, const Router::Extra&) { return makePlaceholderScreen(r, title); };
  };
  std::map<std::string, Router::PageBuilder> table = {
      {routes::kSplash, placeholder("Velmora")},
      {routes::kMain, placeholder("Main")},
      {routes::kChooseServer,
       [&container](Router& r, const Router::Extra&) {
         return std::make_unique<ChooseServerScreen>(container, r);
       }},
      {routes::kSettings, placeholder("Settings")},
      {routes::kAbout, placeholder("About")},
      {routes::kBuyServer,
       [&container](Router& r, const Router::Extra& extra) {
         // The server to buy travels with the navigation; anything else is a programming error.
         const auto* server = std::any_cast<VpnServerPtr>(&extra);
         if (server == nullptr || *server == nullptr) {
           throw std::logic_error("/buy_server needs the VpnServer to buy as its extra value");
         }
         return std::make_unique<BuyServerScreen>(container, r, *server);
       }},
  };
  return std::make_shared<Router>(std::move(table), routes::kSplash);
}

}  // namespace velmora
