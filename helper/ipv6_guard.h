// Global IPv6 kept off the physical network while a tunnel carries only IPv4.
//
// Without IPv6 from the server, a dual-stacked machine would still send every IPv6 connection
// around the tunnel.  The guard routes global unicast IPv6 (2000::/3) and the well-known NAT64
// prefix (64:ff9b::/96, IPv4 in disguise) into the tunnel's device, with a metric ahead of any
// ordinary route of the same prefix.
//
// The routes are plain unicast routes of the device, not "unreachable" or "prohibit" routes:
// the kernel ties IPv6 reject routes to the loopback device whatever device they name, so they
// would outlive the tunnel and cut the machine off IPv6 after it, whereas a device's own routes
// go with the device, whichever way OpenVPN ends (even on SIGKILL or a crash).  OpenVPN 2.6
// without IPv6 on the tunnel drops the packets it reads from the device quietly: nothing leaves
// the machine, nothing reaches the server and nothing is logged per packet.  Connections over
// IPv6 then fail by timing out rather than at once, and applications use IPv4.
#pragma once

#include <string>

namespace velmora::tunnel {

// Adds (or replaces) the guard's routes on the link `ifindex`.  Empty when done, else why not.
std::string addIpv6Guard(int ifindex);

// Removes the guard's routes from the link, where there are any (the server pushes IPv6 after a
// restart).  Empty when done or there were none, else why not.
std::string removeIpv6Guard(int ifindex);

}  // namespace velmora::tunnel
