// The app's route table: six locations, starting at "/".
#pragma once

#include <memory>

#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/router/router.h"

namespace velmora {

namespace routes {
inline constexpr const char* kSplash = "/";
inline constexpr const char* kMain = "/main";
inline constexpr const char* kChooseServer = "/choose_server";
inline constexpr const char* kSettings = "/settings";
inline constexpr const char* kAbout = "/about";
inline constexpr const char* kBuyServer = "/buy_server";
}  // namespace routes

// Screens read their providers from the container.
std::shared_ptr<Router> makeAppRouter(ProviderContainer& container);

}  // namespace velmora
