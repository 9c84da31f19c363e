// The administrator password dialog: the entered text, or nothing when cancelled.
#pragma once

#include <optional>
#include <string>

#include "appcore/platform/async/task.h"
#include "appcore/platform/providers/provider_container.h"

namespace velmora {

Task<std::optional<std::string>> showPasswordDialog(ProviderContainer& container);

}  // namespace velmora
