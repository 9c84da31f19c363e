// What the start-up check decided: go straight on to the main screen, or show the update
// notice with the remote settings first.
#pragma once

#include <variant>

#include "appcore/data/network/entity/app_config.h"

namespace velmora {

// No update notice; the main screen follows.
struct SplashDataState {};

// The service asks for the update notice; it shows these settings.
struct SplashDataWithWarningState {
  AppConfig data;
};

using SplashState = std::variant<SplashDataState, SplashDataWithWarningState>;

}  // namespace velmora
