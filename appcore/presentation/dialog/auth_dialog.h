// The sign-in dialog in the window's modal layer; a click outside closes it.
#pragma once

#include "appcore/platform/providers/provider_container.h"

namespace velmora {

void showAuthDialog(ProviderContainer& container);

}  // namespace velmora
