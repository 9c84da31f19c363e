// Which OpenVPN the helper runs: chosen root-side, never from the user or from PATH.
#pragma once

#include <string>
#include <vector>

namespace velmora::tunnel {

// The places looked at, in order: the system's, then the package's own copy beside the helper
// (<folder of the helper>/../bin/openvpn).
std::vector<std::string> openVpnCandidates(const std::string& helperPath);

// The first candidate that only root can change (checkRootOnlyPath, links resolved) and whose
// "--version" says 2.5 or later, by its resolved path.  Throws
// HelperError(kTunnelHelperNoOpenVpn) naming what was wrong with each.
std::string locateOpenVpn(const std::vector<std::string>& candidates);

// The fixed environment of every program the helper starts: PATH, and the locale variables of
// `environment` whose values are plain locale names.
std::vector<std::string> cleanEnvironment(char** environment);

}  // namespace velmora::tunnel
