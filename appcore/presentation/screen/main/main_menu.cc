// Main menu.  (First cut: nothing opens yet.)
#include "appcore/presentation/screen/main/main_menu.h"

namespace velmora {

void openMainMenu(ProviderContainer&) {}

}  // namespace velmora
