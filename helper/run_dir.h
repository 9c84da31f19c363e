// Root's folder of one user's tunnel, /run/velmora/<uid>: made and checked without following any
// link, locked while one helper works in it, and where the copy of the configuration goes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora::tunnel {

class RunDir {
 public:
  // Makes /run/velmora and /run/velmora/<uid> where missing (root-owned, 0711), or opens them;
  // gives a folder of root a wrong mode back its 0711, and refuses a link, something other than
  // a folder, or a folder that is not root's.  Waits for any other helper of the same user to be
  // done.  Throws HelperError(kTunnelHelperRunDirFailed).
  static RunDir create(uid_t uid);
  // The same for a folder that exists; nothing when either is missing.
  static std::optional<RunDir> openExisting(uid_t uid);
  // The same without the lock, for OpenVPN's up and down program: a stop holds the lock while
  // OpenVPN, and with it that program, ends.
  static std::optional<RunDir> openExistingUnlocked(uid_t uid);

  RunDir(RunDir&& other) noexcept : uid_(other.uid_), fd_(other.fd_) { other.fd_ = -1; }
  RunDir& operator=(RunDir&&) = delete;
  RunDir(const RunDir&) = delete;
  ~RunDir();

  int fd() const { return fd_; }

  // The pid in openvpn.pid: a root-owned regular file (no link) holding a decimal number;
  // nothing when there is none or it is not such a file.
  std::optional<pid_t> readPidFile() const;

  // openvpn.checked (root's 0600, kept across tunnels): the identity of the OpenVPN an earlier
  // start found good (openvpn_binary.h).  Empty when there is none or it is not a root-owned
  // regular file of at most 4 KiB.
  std::string readCheckedOpenVpn() const;
  void writeCheckedOpenVpn(const std::string& identity) const;

  // Removes what a tunnel that no longer runs left: its pid file, its socket, its copy of the
  // configuration and any half-written copy.
  void removeLeftovers() const;

  // Writes config.ovpn, root-owned 0600, through a temporary name and a rename.
  void writeConfigCopy(const std::string& text) const;

  // Writes dns.json, root-owned 0644 (the user reads it), through a temporary name and a rename.
  void writeDnsStatus(const std::string& text) const;
  // Removes dns.json where there is one.
  void removeDnsStatus() const;

 private:
  RunDir(uid_t uid, int fd) : uid_(uid), fd_(fd) {}
  static std::optional<RunDir> open(uid_t uid, bool create, bool lock = true);
  // A root-owned regular file of the folder smaller than `limit` bytes, read whole (no link).
  std::optional<std::string> readRootFile(const std::string& name, size_t limit) const;
  void writeAtomically(const std::string& target, const char* temporary, const std::string& text,
                       mode_t mode) const;

  uid_t uid_;
  int fd_;
};

}  // namespace velmora::tunnel
