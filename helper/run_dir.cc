// The run folder of a user's tunnel (see run_dir.h).
#include "helper/run_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/helper_error.h"

namespace velmora::tunnel {
namespace {

// Root has full access; group and others may only pass through the folder to a name they already
// know, and may not list it.
constexpr mode_t kFolderMode = 0711;
// Temporary names sit beside their targets in the same folder, so renameat in writeAtomically
// stays within one file system.
constexpr const char* kTemporaryCopy = "config.ovpn.new";
constexpr const char* kTemporaryDnsStatus = "dns.json.new";
// removeLeftovers does not name this file, so it survives from one tunnel to the next.
constexpr const char* kCheckedOpenVpn = "openvpn.checked";
constexpr const char* kTemporaryCheckedOpenVpn = "openvpn.checked.new";

// Every failure in this file is reported under the single code kTunnelHelperRunDirFailed, with the
// reason as text.
[[noreturn]] void fail(const std::string& why) {
  throw HelperError(kTunnelHelperRunDirFailed, why);
}

// Keeps the last component only: "/a/b/c.txt" gives "c.txt". The methods below use it to turn full
// paths into names relative to fd_.
std::string leaf(const std::string& path) {
  return std::filesystem::path(path).filename();
}

// Opens the folder `name` in `parent` (`shown` is its full path), making it if asked to; never
// through a link.  -1 when it is missing and not to be made.
int openFolder(int parent, const std::string& name, const std::string& shown, bool create) {
  // The umask reduces mkdirat's mode, and the fchmod below repairs that. EEXIST is accepted so
  // that an existing entry goes through the same checks as a new one.
  if (create && mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    fail("cannot make " + shown + " (" + errnoText(errno) + ")");
  }
  // O_NOFOLLOW makes a symbolic link fail with ELOOP instead of being entered, and O_DIRECTORY
  // makes anything but a folder fail with ENOTDIR.
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // This is the only path that returns -1; with create set, a missing folder is an error.
    if (errno == ENOENT && !create) return -1;
    if (errno == ELOOP || errno == ENOTDIR) {
      fail(shown + " is a link or not a folder; it must be root's own folder");
    }
    fail("cannot open " + shown + " (" + errnoText(errno) + ")");
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    fail("cannot inspect " + shown + " (" + errnoText(err) + ")");
  }
  if (st.st_uid != 0) {
    close(fd);
    fail(shown + " is owned by user id " + std::to_string(st.st_uid) +
         ", not by root; remove it and try again");
  }
  // Root's own folder with another group or mode (an old version, a hand-made folder) is
  // put right; nobody else could have written to it while it was root's and 0711 or stricter.
  if ((st.st_gid != 0 && fchown(fd, 0, 0) != 0) ||
      ((st.st_mode & 07777) != kFolderMode && fchmod(fd, kFolderMode) != 0)) {
    const int err = errno;
    close(fd);
    fail("cannot give " + shown + " root's group and mode 0711 (" + errnoText(err) + ")");
  }
  return fd;
}

}  // namespace

std::optional<RunDir> RunDir::open(uid_t uid, bool create, bool lock) {
  const std::string root = kTunnelRunRoot;
  // The parent of the run root is opened normally. From there each level goes through openFolder,
  // relative to the descriptor just checked, so no level is reached through a link.
  const int run =
      ::open(std::filesystem::path(root).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (run < 0) fail("cannot open " + root + "'s folder (" + errnoText(errno) + ")");
  int top = -1;
  // Each descriptor is closed on both the normal and the thrown path.
  try {
    top = openFolder(run, leaf(root), root, create);
  } catch (...) {
    close(run);
    throw;
  }
  close(run);
  // Reachable only when create is false and the folder is missing.
  if (top < 0) return std::nullopt;
  int own = -1;
  try {
    own = openFolder(top, std::to_string(uid), tunnelRunDir(uid), create);
  } catch (...) {
    close(top);
    throw;
  }
  close(top);
  if (own < 0) return std::nullopt;
  if (!lock) return RunDir(uid, own);
  // One helper at a time per user: a second start waits until the first has handed over to
  // OpenVPN (the descriptor closes on exec) or ended.
  while (flock(own, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      close(own);
      fail("cannot lock " + tunnelRunDir(uid) + " (" + errnoText(err) + ")");
    }
  }
  return RunDir(uid, own);
}

RunDir RunDir::create(uid_t uid) {
  // With create set, open either returns a folder or throws, so the dereference always has a
  // value.
  return std::move(*open(uid, true));
}

std::optional<RunDir> RunDir::openExisting(uid_t uid) {
  return open(uid, false);
}

std::optional<RunDir> RunDir::openExistingUnlocked(uid_t uid) {
  return open(uid, false, false);
}

RunDir::~RunDir() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> RunDir::readRootFile(const std::string& name, size_t limit) const {
  // O_NONBLOCK keeps a FIFO under this name from blocking the open, and O_NOFOLLOW refuses a link.
  const int fd =
      openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The buffer holds limit bytes, and the file must be smaller than that. A read that fills the
  // buffer means the file grew, and it is refused.
  std::string text(limit, '\0');
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
      st.st_size < static_cast<off_t>(limit)) {
    n = read(fd, text.data(), limit);
  }
  close(fd);
  if (n < 0 || n >= static_cast<ssize_t>(limit)) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

std::optional<pid_t> RunDir::readPidFile() const {
  // With limit 32, the file may hold at most 31 bytes.
  auto read = readRootFile(leaf(tunnelPidPath(uid_)), 32);
  if (!read || read->empty()) return std::nullopt;
  std::string text = std::move(*read);
  if (text.back() == '\n') text.pop_back();
  // The text may have at most nine digits and no leading zero. "1234\n" becomes 1234, while "0123"
  // and "1234567890" are refused. Nine digits stay within int, so the sum cannot overflow.
  if (text.empty() || text.size() > 9 || text.front() == '0') return std::nullopt;
  pid_t pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

void RunDir::removeLeftovers() const {
  // ENOENT is ignored, so a name that is already gone is no failure and the call can be repeated.
  for (const std::string& name :
       {leaf(tunnelPidPath(uid_)), leaf(tunnelManagementSocketPath(uid_)),
        leaf(tunnelConfigPath(uid_)), std::string(kTemporaryCopy), leaf(tunnelDnsStatusPath(uid_)),
        std::string(kTemporaryDnsStatus)}) {
    // unlinkat removes a link itself, never what it leads to.
    if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
      fail("cannot remove " + tunnelRunDir(uid_) + "/" + name + " (" + errnoText(errno) + ")");
    }
  }
}

void RunDir::writeConfigCopy(const std::string& text) const {
  writeAtomically(tunnelConfigPath(uid_), kTemporaryCopy, text, 0600);
}

void RunDir::writeDnsStatus(const std::string& text) const {
  writeAtomically(tunnelDnsStatusPath(uid_), kTemporaryDnsStatus, text, 0644);
}

void RunDir::removeDnsStatus() const {
  for (const std::string& name :
       {leaf(tunnelDnsStatusPath(uid_)), std::string(kTemporaryDnsStatus)}) {
    if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
      fail("cannot remove " + tunnelRunDir(uid_) + "/" + name + " (" + errnoText(errno) + ")");
    }
  }
}

std::string RunDir::readCheckedOpenVpn() const {
  // Whatever makes readRootFile give nothing (a missing file, a link, not root's, or 4096 bytes or
  // more) becomes the empty string.
  return readRootFile(kCheckedOpenVpn, 4096).value_or("");
}

void RunDir::writeCheckedOpenVpn(const std::string& identity) const {
  // writeAtomically takes a full path for its messages and renames to that path's last component.
  writeAtomically(tunnelRunDir(uid_) + "/" + kCheckedOpenVpn, kTemporaryCheckedOpenVpn, identity,
                  0600);
}

void RunDir::writeAtomically(const std::string& target, const char* temporary,
                             const std::string& text, mode_t mode) const {
  // A temporary left by an earlier run is removed first, because the O_EXCL open below would
  // otherwise fail with EEXIST.
  if (unlinkat(fd_, temporary, 0) != 0 && errno != ENOENT) {
    fail("cannot remove an old " + tunnelRunDir(uid_) + "/" + temporary + " (" + errnoText(errno) +
         ")");
  }
  const int fd = openat(fd_, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + target + " (" + errnoText(errno) + ")");
  const char* data = text.data();
  size_t left = text.size();
  int err = 0;
  while (left > 0 && err == 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 bytes would loop forever, so it counts as EIO.
      err = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // fchmod sets the exact mode, whatever the umask trimmed at creation. fsync puts the data on
  // disk before the rename makes it visible under the target name.
  if (err == 0 && (fchown(fd, 0, 0) != 0 || fchmod(fd, mode) != 0 || fsync(fd) != 0)) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  // renameat replaces the target in one step, so a reader sees either the whole old file or the
  // whole new one.
  if (err == 0 && renameat(fd_, temporary, fd_, leaf(target).c_str()) != 0) err = errno;
  if (err != 0) {
    // On any failure the temporary is removed and the target keeps its previous content.
    unlinkat(fd_, temporary, 0);
    fail("cannot write " + target + " (" + errnoText(err) + ")");
  }
}

}  // namespace velmora::tunnel
