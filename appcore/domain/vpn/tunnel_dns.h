// What the running tunnel does with name lookups: the servers and domains the VPN server pushed
// and whether the system's resolver took them.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct TunnelDns {
  // The pushed servers and domains are in use for every lookup while the tunnel is up.
  bool applied = false;
  std::vector<std::string> servers;
  std::vector<std::string> domains;
  // Why they are not in use; empty when they are.
  std::string warning;

  bool operator==(const TunnelDns&) const = default;
};

}  // namespace velmora
