// velmora-tunnel dns <uid>: OpenVPN's --up and --down program (the helper's start names it).
//
// On up it hands the name servers and search domains the server pushed to systemd-resolved for
// the tunnel's link only, and, when the server pushed no IPv6, routes global IPv6 into the
// tunnel's device (ipv6_guard.h); on down it gives the link back to resolved's own settings.
// Nothing global changes, so whatever way the tunnel ends, its device and with it every setting
// go.  Reads nothing of its environment but script_type, dev, ifconfig_ipv6_local and
// foreign_option_N; runs no shell and no program.  Writes what became of the name servers to
// /run/velmora/<uid>/dns.json (tunnel_run_paths.h) for the app, and removes it on down.
//
// Exit codes: 0 when applied, when the server pushed none, and when no supported resolver is in
// use (with one warning line); kTunnelHelperDnsFailed when resolved is in use and refused, or the
// IPv6 routes could not be set, so that OpenVPN stops rather than run a tunnel whose lookups or
// IPv6 traffic leave around it.
#pragma once

#include <string>
#include <vector>

namespace velmora::tunnel {

// `args` follow "dns": the uid, then what OpenVPN appends (device, MTU, addresses, "init").
int runDnsMode(const std::vector<std::string>& args);

// The status file's text.
std::string dnsStatusJson(bool applied, const std::vector<std::string>& servers,
                          const std::vector<std::string>& domains, const std::string& warning);

}  // namespace velmora::tunnel
