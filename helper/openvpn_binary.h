// Which OpenVPN the helper runs: chosen root-side, never from the user or from PATH.
#pragma once

#include <string>
#include <vector>

namespace velmora::tunnel {

// The places looked at, in order: the system's, then the package's own copy beside the helper
// (<folder of the helper>/../bin/openvpn).
std::vector<std::string> openVpnCandidates(const std::string& helperPath);

struct LocatedOpenVpn {
  std::string path;      // resolved, no links
  std::string identity;  // openVpnIdentity(path)
};

// The first candidate that only root can change (checkRootOnlyPath, links resolved) and whose
// "--version" says 2.5 or later.  A candidate whose identity is `checkedBefore` (what an earlier
// start found) was asked already: the same file, unchanged, so its version is not asked again.
// Throws HelperError(kTunnelHelperNoOpenVpn) naming what was wrong with each.
LocatedOpenVpn locateOpenVpn(const std::vector<std::string>& candidates,
                             const std::string& checkedBefore = "");

// The path with the device, inode, size, mode, owner and the modification and change times of
// the file it names: a program replaced or changed in any way (even by its metadata) has
// another one.  Empty when the file cannot be inspected.
std::string openVpnIdentity(const std::string& path);

// The fixed environment of every program the helper starts: PATH, and the locale variables of
// `environment` whose values are plain locale names.
std::vector<std::string> cleanEnvironment(char** environment);

}  // namespace velmora::tunnel
