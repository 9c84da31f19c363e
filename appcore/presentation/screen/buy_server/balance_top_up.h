// The service's web page for charging the balance, opened by "GET MORE STARS".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The service's website + "/balance/charge?packageName=..." with the user's id and the
// machine id inserted as they are ("null" for either when it is not known).
std::string balanceTopUpUrl(std::optional<int64_t> userId, std::optional<std::string> deviceId);

}  // namespace velmora
