// The configuration the invoking user hands the helper: read with that user's rights only, and
// refused unless it is already in the normalised form that OpenVPN may run as root.
#pragma once

#include <string>

#include "helper/invoker.h"

namespace velmora::tunnel {

// The largest configuration the helper reads.
inline constexpr size_t kMaxConfigBytes = 1048576;

// Opens `path` with the user's file-system identity (effective uid and gid, supplementary
// groups), never following a link at its end and never blocking on a FIFO, and reads it whole:
// a regular file owned by the user, at most kMaxConfigBytes however much it grows while read.
// Throws HelperError(kTunnelHelperFileRefused).
std::string readUserFile(const std::string& path, const Invoker& user);

// Refuses (HelperError(kTunnelHelperConfigRefused)) a text that the normaliser refuses or would
// change; the message says why, naming the directive but never quoting the text.
void requireNormalisedConfig(const std::string& text);

}  // namespace velmora::tunnel
