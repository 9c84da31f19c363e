// Finding the OpenVPN to run as root: the system's if it is 2.5 or later and only root can
// change it, else the one packaged beside the program (copied out of an AppImage mount so that
// sudo can run it).
#pragma once

#include <string>

#include "appcore/data/vpn/open_vpn_paths.h"
#include "appcore/platform/async/async_mutex.h"
#include "appcore/platform/async/task.h"

namespace velmora {

class OpenVpnLocator {
 public:
  explicit OpenVpnLocator(OpenVpnPaths paths) : paths_(std::move(paths)) {}

  // A fresh search.  Throws OpenVpnClientNotFoundException, OpenVpnClientNeedUpdateException,
  // or UntrustedExecutableException for a program that fails the checks of a program run as
  // root (trusted_executable.h).
  Task<std::string> resolveOpenVpnExecutable();

  // The result of the last search while that file still passes its check, else a fresh
  // search; callers that come while one runs share it.
  Task<std::string> openVpnExecutable();

  const std::string& resolvedOpenVpnPath() const { return resolvedPath_; }
  const OpenVpnPaths& paths() const { return paths_; }
  // The folder of the running program (paths().programDir when set); empty when unknown.
  std::string packagedDir() const;

 private:
  Task<std::string> _exportExecutable(std::string source);
  // Whether the path found last may still be run: a system program is checked as one, the
  // app's own copy as that.
  bool _stillTrusted() const;

  OpenVpnPaths paths_;
  std::string resolvedPath_;
  bool resolvedIsSystem_ = false;
  AsyncMutex resolving_;
};

}  // namespace velmora
