// Files the tunnel code creates in shared folders such as /tmp (the credentials file, the
// exported OpenVPN): created exclusively, never through a link, never over someone else's.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora {

// Removes a file or link of this user at `path` so that it can be created anew; nothing there
// is fine.  Throws std::system_error when the entry belongs to another user.
void removeOwnFile(const std::string& path);

// Creates `path` with O_EXCL and O_NOFOLLOW and gives the open descriptor.  Throws
// std::system_error when anything is already there.
int createOwnFile(const std::string& path, mode_t mode);

}  // namespace velmora
