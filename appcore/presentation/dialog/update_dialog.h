// The update notice: "Continue" closes it and runs onContinue; "Update" runs onUpdate and
// leaves it open.  A click outside does not close it.  The update address comes from the
// service, so "Update" is offered only when config.currentVersionUrl is an https address (or
// http in a build for local testing); otherwise the button stays disabled and onUpdate never
// runs.
#pragma once

#include <functional>
#include <string>

#include "appcore/data/network/entity/app_config.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

// True for an absolute https address with a host; http too when the build setting
// VELMORA_ALLOW_HTTP is on.
bool isWebAddress(const std::string& url);

void showUpdateDialog(ProviderContainer& container, const AppConfig& config,
                      std::function<void()> onContinue, std::function<void()> onUpdate);

}  // namespace velmora
