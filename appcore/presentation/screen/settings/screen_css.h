// The look of the menu sheet, the profile menu, the settings screens and the about screen, on
// top of the app's theme.
#pragma once

namespace velmora {

// Installs the stylesheet on the default screen once; every widget of these screens calls it.
void installScreensCss();

}  // namespace velmora
