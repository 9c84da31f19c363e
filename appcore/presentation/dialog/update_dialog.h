// The update notice: "Continue" closes it and runs onContinue; "Update" runs onUpdate and
// leaves it open.  A click outside does not close it.
#pragma once

#include <functional>

#include "appcore/data/network/entity/app_config.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

void showUpdateDialog(ProviderContainer& container, const AppConfig& config,
                      std::function<void()> onContinue, std::function<void()> onUpdate);

}  // namespace velmora
