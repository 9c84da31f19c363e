// Style sheets that a widget family brings along, installed on the default screen once.
#pragma once

namespace velmora {

// Adds css (a string literal that lives for the whole run) just above the application
// priority of the base theme, once per literal; does nothing without a display.
void installCss(const char* css);

}  // namespace velmora
