// The pid file OpenVPN writes (--writepid): which process is the tunnel, if any.
#pragma once

#include <optional>
#include <string>

namespace velmora {

class OpenVpnPidFile {
 public:
  explicit OpenVpnPidFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The pid in the file when the file is trusted (a regular file, not a link, owned by the
  // superuser or this user) and holds a positive decimal number.
  std::optional<int> readPid() const;
  // readPid() when it names a live OpenVPN.
  std::optional<int> liveOpenVpnPid() const;

  // The process exists, has not ended, and is an OpenVPN (by its name or executable), so that
  // a pid reused by another program is never reported as a tunnel nor signalled.
  static bool isOpenVpnAlive(int pid);
  // The process exists and has not ended (whatever program it is).
  static bool isRunning(int pid);
  // The process's parent; nothing when the process is gone.
  static std::optional<int> parentOf(int pid);

 private:
  std::string path_;
};

}  // namespace velmora
