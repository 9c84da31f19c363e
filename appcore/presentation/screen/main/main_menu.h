// The "Menu" button's action: the four entries in the menu sheet.
#pragma once

#include "appcore/platform/providers/provider_container.h"

namespace velmora {

void openMainMenu(ProviderContainer& container);

}  // namespace velmora
