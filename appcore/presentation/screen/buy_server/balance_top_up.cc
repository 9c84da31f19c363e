// The top-up address from the build settings.
#include "appcore/presentation/screen/buy_server/balance_top_up.h"

#include "velmora/build_config.h"

namespace velmora {

// Each absent value becomes the literal text "null" in the query. A known user id is written in
// decimal, and the device id is written exactly as it is.
std::string balanceTopUpUrl(std::optional<int64_t> userId, std::optional<std::string> deviceId) {
  return std::string(build::kVpnSiteUrl) + "/balance/charge?packageName=" + build::kPackageName +
         "&appName=Velmora&versionCode=1509&store=0&userId=" +
         (userId ? std::to_string(*userId) : "null") + "&device_id=" + deviceId.value_or("null");
}

}  // namespace velmora
