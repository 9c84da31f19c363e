// BuyServerNotifier over VpnApi.buyServer.
#include "appcore/presentation/notifier/buy_server_notifier.h"

#include <functional>

#include "appcore/di/network_providers.h"

namespace velmora {

using PurchaseState = AsyncValue<std::optional<NetworkServerPurchaseResponse>>;

Task<std::optional<NetworkServerPurchaseResponse>> BuyServerNotifier::build() {
  co_return std::nullopt;
}

Task<void> BuyServerNotifier::buy(VpnServerPtr server, int64_t hours) {
  // Holds this notifier across the awaits, so the final setState still has an owner if the screen
  // drops its reference meanwhile.
  auto self = shared_from_this();
  // Loading is published before the API is read, so the screen shows the purchase as running at
  // once.
  setState(PurchaseState::loading());
  // A named local: GCC 12 destroys a capturing lambda written inside a co_await twice.
  std::function<Task<std::optional<NetworkServerPurchaseResponse>>()> purchase =
      [this, server, hours]() -> Task<std::optional<NetworkServerPurchaseResponse>> {
    auto api = ref().read(vpnApiProvider);
    NetworkServerPurchaseResponse response = co_await api->buyServer(hours, server->id);
    co_return response;
  };
  // The purchase's response or its exception comes back as one AsyncValue, which replaces the
  // loading state either way.
  PurchaseState outcome = co_await guard(std::move(purchase));
  setState(std::move(outcome));
}

}  // namespace velmora
