// Providers of the server screens' view models and notifiers.  The catalogue lives as long as
// the container: leaving the choose-server screen keeps the pages loaded so far.  Selection,
// search and purchase live while their screen listens to them.
#pragma once

#include "appcore/platform/providers/providers.h"
#include "appcore/presentation/notifier/buy_server_notifier.h"
#include "appcore/presentation/notifier/server_search_notifier.h"
#include "appcore/presentation/notifier/server_selection_notifier.h"
#include "appcore/presentation/viewmodel/choose_server_view_model.h"

namespace velmora {

extern const AsyncNotifierProvider<ChooseServerViewModel> chooseServerViewModelProvider;
extern const AutoDisposeAsyncNotifierProvider<ServerSelectionNotifier> serverSelectionProvider;
extern const AutoDisposeAsyncNotifierProvider<ServerSearchNotifier> serverSearchProvider;
extern const AutoDisposeAsyncNotifierProvider<BuyServerNotifier> buyServerProvider;

}  // namespace velmora
