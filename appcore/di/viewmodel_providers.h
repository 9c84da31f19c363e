// Providers of the catalogue's view model.  It lives as long as the container: leaving the
// choose-server screen keeps the pages loaded so far.
#pragma once

#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"

namespace velmora {

extern const AsyncNotifierProvider<ChooseServerViewModel> chooseServerViewModelProvider;

}  // namespace velmora
