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
  const AsyncValue<std::optional<VpnUserProfileDto>> before = state();
  setState(AsyncValue<std::optional<VpnUserProfileDto>>::loading());
  auto store = ref().read(tokenStoreProvider);
  std::exception_ptr failure;
  try {
    co_await store->clear();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A spinner for ever would hide that the user is still signed in.
    setState(before);
    std::rethrow_exception(failure);
  }
  setState(AsyncValue<std::optional<VpnUserProfileDto>>::data(std::nullopt));
}

void VpnUserProfileNotifier::sessionEnded() {
  setState(AsyncValue<std::optional<VpnUserProfileDto>>::data(std::nullopt));
}

}  // namespace velmora
