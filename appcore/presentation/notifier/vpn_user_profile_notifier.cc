// Profile loading and logout through the container's VPN service and token store.
#include "appcore/presentation/notifier/vpn_user_profile_notifier.h"

#include "appcore/di/network_providers.h"
#include "appcore/di/storage_providers.h"

namespace velmora {

Task<std::optional<VpnUserProfileDto>> VpnUserProfileNotifier::build() {
  auto api = ref().read(vpnApiProvider);
  VpnUserProfileDto profile = co_await api->getProfile();
  co_return profile;
}

Task<void> VpnUserProfileNotifier::logout() {
  setState(AsyncValue<std::optional<VpnUserProfileDto>>::loading());
  auto store = ref().read(tokenStoreProvider);
  co_await store->clear();
  setState(AsyncValue<std::optional<VpnUserProfileDto>>::data(std::nullopt));
}

}  // namespace velmora
