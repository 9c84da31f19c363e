// The server screens' view model and notifier providers.
#include "appcore/di/viewmodel_providers.h"

namespace velmora {

// Unlike the three providers below, this one does not auto-dispose, so the catalogue's state
// outlives the screens listening to it.
const AsyncNotifierProvider<ChooseServerViewModel> chooseServerViewModelProvider(
    "chooseServerViewModelProvider");

// Auto-disposing, as are the search and purchase providers below.
const AutoDisposeAsyncNotifierProvider<ServerSelectionNotifier> serverSelectionProvider(
    "serverSelectionProvider");

const AutoDisposeAsyncNotifierProvider<ServerSearchNotifier> serverSearchProvider(
    "serverSearchProvider");

const AutoDisposeAsyncNotifierProvider<BuyServerNotifier> buyServerProvider("buyServerProvider");

}  // namespace velmora
