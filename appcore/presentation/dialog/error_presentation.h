// Turns a tunnel failure into what the user sees: the error dialog, the notice bar with
// "contact us", the purchase screen or the forced-update alert.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "appcore/platform/providers/provider_container.h"

namespace velmora {

// error: the VpnError's exception (may be null: OpenVPN's own refusal carries only the
// state's message, given as stateMessage).
void showError(ProviderContainer& container, std::exception_ptr error,
               const std::optional<std::string>& stateMessage = {});

void showErrorDialog(ProviderContainer& container, const std::string& message,
                     const std::optional<std::string>& technicalDetails = {});

// The notice bar whose "contact us" opens the contact page.
void showSnackBarWithAutoHide(ProviderContainer& container, const std::string& message);

}  // namespace velmora
