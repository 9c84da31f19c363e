// The purchase of a private server for a number of hours, paid with the account's balance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "appcore/data/network/entity/network_server_purchase_response.h"
#include "appcore/domain/entity/server/vpn_server.h"
#include "appcore/platform/providers/providers.h"

namespace velmora {

// State: data with no response at first; loading while a purchase runs; then data with the
// service's response, or the error.
class BuyServerNotifier : public AsyncNotifier<std::optional<NetworkServerPurchaseResponse>>,
                          public std::enable_shared_from_this<BuyServerNotifier> {
 public:
  Task<std::optional<NetworkServerPurchaseResponse>> build() override;
  Task<void> buy(VpnServerPtr server, int64_t hours);
};

}  // namespace velmora
