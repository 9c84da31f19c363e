// Small PNG pictures the sandbox serves itself (country flags, the avatar), so that clients
// load real images from the same host without any network beyond loopback.
#pragma once

#include <optional>
#include <string>

namespace velmora::sandbox {

// `name` is "flags/<two-letter code>.png" or "avatar.png"; none for anything else.
std::optional<std::string> renderImage(const std::string& name);

}  // namespace velmora::sandbox
