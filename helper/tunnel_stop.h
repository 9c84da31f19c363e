// Stopping a user's tunnel: only a process proven, through /proc and a pidfd that pins it, to be
// OpenVPN running as root with exactly this user's management socket and pid file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "helper/run_dir.h"

namespace velmora::tunnel {

// Whether a process with these /proc facts is the tunnel of user `uid`: every uid in its status
// is 0, and its arguments hold "--management <uid's socket>" and "--writepid <uid's pid file>".
bool isTunnelOf(uid_t uid, const std::string& status, const std::vector<std::string>& arguments);

// Whether it is a tunnel of `uid` that a version before the helper started: OpenVPN as root with
// "--writepid /tmp/velmora_openvpn.pid" and "--config" naming a regular file of the user (its
// normalised copy in the user's documents).  Stopped like the user's tunnel, so that an upgrade
// never leaves two tunnels.
bool isLegacyTunnelOf(uid_t uid, const std::string& status,
                      const std::vector<std::string>& arguments);

// Stops every process that is the user's tunnel: the one named by the pid file in `dir` (when
// given), and any other whose command line says so.  SIGTERM, up to 15 s for OpenVPN to end
// (it may first tell the server goodbye), then SIGKILL.  A pid file that names some other
// process leaves that process alone.  Throws HelperError(kTunnelHelperStopFailed).
void stopTunnelOf(uid_t uid, const RunDir* dir);

}  // namespace velmora::tunnel
