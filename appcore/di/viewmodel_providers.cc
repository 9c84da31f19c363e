// The catalogue's view model provider (not auto-dispose).
#include "appcore/di/viewmodel_providers.h"

namespace velmora {

const AsyncNotifierProvider<ChooseServerViewModel> chooseServerViewModelProvider(
    "chooseServerViewModelProvider");

}  // namespace velmora
