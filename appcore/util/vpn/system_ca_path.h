// Which CA files and folders a downloaded configuration may name: root's own certificate store.
#pragma once

#include <string_view>

#include "appcore/util/vpn/root_only_path.h"

namespace velmora {

// Whether a ca (kFile) or capath (kFolder) option may name `path`, as OpenVPN will read it: an
// absolute path to /etc/ssl/certs or below, written without "." or ".." steps or doubled
// slashes, where every file, folder and link on the way is root's alone.  This runs where the
// configuration is normalised; the root-side helper normalises the configuration it is handed
// once more, so the check is made again there, as root, before OpenVPN reads the file.
bool isSystemCaPath(std::string_view path, RootOnlyKind kind);

}  // namespace velmora
