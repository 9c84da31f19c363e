// Reading the status file that the tunnel's up step (velmora-tunnel dns, as root) leaves in the
// user's run folder.
#pragma once

#include <optional>
#include <string>

#include "appcore/domain/vpn/tunnel_dns.h"

namespace velmora {

// The status at `path`; nothing when there is none, or when the file is not one root or this
// user wrote (a link, another owner, too large) or does not read as the status.  A file that is
// there but cannot be read says why in one log line.
std::optional<TunnelDns> readTunnelDnsStatus(const std::string& path);

}  // namespace velmora
