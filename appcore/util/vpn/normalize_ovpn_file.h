// The file form of configuration normalisation: reads a downloaded configuration and writes
// its normalised copy beside it ("<path>.normalized.ovpn").
#pragma once

#include <string>

#include "appcore/platform/async/task.h"

namespace velmora {

// Yields the normalised file's path.  Fails with the file-system error, or with
// OvpnConfigRejected for a configuration that cannot be made safe; then no normalised copy
// exists (an earlier one is removed, so it cannot be started by mistake).
Task<std::string> normalizeOvpnFile2(std::string path);

}  // namespace velmora
