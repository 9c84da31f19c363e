// The current server's entry in the preferences store: the server's JSON record, compact, with
// its members in their fixed order.  Shared by the writer and every reader of the entry.
#pragma once

#include <string>
#include <string_view>

#include "appcore/domain/entity/server/vpn_server.h"

namespace velmora {

inline constexpr const char* kCurrentVpnServerKey = "current_vpn_server";

// No spaces, no line breaks; the fifteen members in the record's order.
std::string encodeCurrentVpnServer(const VpnServer& server);
// Throws JsonFormatError when the text is not JSON or not a server record.
VpnServer decodeCurrentVpnServer(std::string_view text);

}  // namespace velmora
