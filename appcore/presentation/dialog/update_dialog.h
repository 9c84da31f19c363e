// The update notice: "Continue" closes it and runs onContinue; "Update" runs onUpdate and
// leaves it open.  A click outside does not close it.  The update address comes from the
// service, so "Update" is offered only when config.currentVersionUrl is an http or https
// address; otherwise the button stays disabled and onUpdate never runs.
#pragma once

#include <functional>
#include <string>

#include "appcore/data/network/entity/app_config.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

// True for an absolute http or https address with a host.
bool isWebAddress(const std::string& url);

void showUpdateDialog(ProviderContainer& container, const AppConfig& config,
                      std::function<void()> onContinue, std::function<void()> onUpdate);

}  // namespace velmora
